// A stand-in for the registry tool, planted by the end-to-end tests under the
// name reg.exe (or reg.com) wherever they want to know whether the uninstaller
// starts a "reg" from there. When started it leaves reg-ran.txt beside itself:
// its arguments, one per line, then the kind of each standard handle it got.
// Files a test leaves beside it steer the rest:
//   reg-wait.txt    while it is there, the stand-in waits (up to a minute)
//                   before it acts: a test can act while the uninstaller
//                   waits for it;
//   reg-chain.txt   it hands its arguments on to the system's reg and ends
//                   with that one's status, as a wrapper on PATH would;
//   reg-wait-after.txt  while it is there, the stand-in waits (up to a
//                   minute) once it has acted, having left reg-acted.txt: a
//                   test can act once the key is gone, before the
//                   uninstaller goes on.
// Without reg-chain.txt it refuses as reg does under the policy that disables
// the registry editing tools: the policy's message, status 1. Either way it
// also talks on stdout, so that a caller that does not discard the tool's
// output shows it. A stand-in told to wait (before or after acting) writes
// its process id to reg-pid.txt first, for the test to wait for its end.
#include <windows.h>

#include <algorithm>
#include <string>

#include "wide_text.h"

namespace {

// "char" is the null device (or a console), "pipe" an inherited pipe.
const char* handleKind(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return "none";
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "char";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_DISK:
      return "disk";
    default:
      return "unknown";
  }
}

void say(DWORD which, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::char_traits<char>::length(text)),
            &written, nullptr);
}

void writeText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
}

bool present(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Up to a minute, while a test keeps the file there.
void waitWhilePresent(const std::wstring& path) {
  for (int i = 0; i < 6000 && present(path); ++i) {
    Sleep(10);
  }
}

// Runs the system's reg with the arguments we were given, exactly as they
// were written on our command line, and returns its status.
DWORD chainToSystemReg() {
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
  const std::wstring reg = system + L"\\reg.exe";
  // Our own command line without its first element, which the uninstaller
  // always writes in quotes.
  const std::wstring own = GetCommandLineW();
  const std::size_t rest = !own.empty() && own[0] == L'"'
                               ? std::min(own.size(), own.find(L'"', 1) + 1)
                               : std::min(own.size(), own.find_first_of(L" \t"));
  std::wstring commandLine = L"\"" + reg + L"\"" + own.substr(rest);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(reg.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  const std::wstring beside = self.substr(0, self.find_last_of(L'\\') + 1);

  const std::wstring wait = beside + L"reg-wait.txt";
  const std::wstring waitAfter = beside + L"reg-wait-after.txt";
  if (present(wait) || present(waitAfter)) {
    writeText(beside + L"reg-pid.txt", std::to_string(GetCurrentProcessId()));
  }
  std::string report;
  for (int i = 1; i < argc; ++i) {
    report += utf8(argv[i]) + "\n";
  }
  report += std::string("stdin=") + handleKind(STD_INPUT_HANDLE) +
            " stdout=" + handleKind(STD_OUTPUT_HANDLE) + " stderr=" + handleKind(STD_ERROR_HANDLE) +
            "\n";
  writeText(beside + L"reg-ran.txt", report);

  waitWhilePresent(wait);

  say(STD_OUTPUT_HANDLE, "fake reg: this must not reach the uninstaller's stdout\n");
  int status = 1;
  if (present(beside + L"reg-chain.txt")) {
    status = static_cast<int>(chainToSystemReg());
  } else {
    say(STD_ERROR_HANDLE, "ERROR: Registry editing has been disabled by your administrator.\n");
  }

  if (present(waitAfter)) {
    writeText(beside + L"reg-acted.txt", "");
    waitWhilePresent(waitAfter);
  }
  return status;
}

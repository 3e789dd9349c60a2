// A stand-in for the registry tool, planted by the end-to-end tests under the
// name reg.exe (or reg.com) wherever they want to know whether the uninstaller
// starts a "reg" from there. When started it leaves reg-ran.txt beside itself:
// its arguments, one per line, then the kind of each standard handle it got.
// It also talks on stdout and stderr, so that a caller that does not discard
// the tool's output shows it, and it fails, which the caller must not mind.
// While a file reg-wait.txt lies beside it, it does not end (up to a minute):
// a test can then act while the uninstaller waits for it.
#include <windows.h>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  const std::wstring marker = self.substr(0, self.find_last_of(L'\\') + 1) + L"reg-ran.txt";

  std::string report;
  for (int i = 1; i < argc; ++i) {
    report += utf8(argv[i]) + "\n";
  }
  report += std::string("stdin=") + handleKind(STD_INPUT_HANDLE) +
            " stdout=" + handleKind(STD_OUTPUT_HANDLE) + " stderr=" + handleKind(STD_ERROR_HANDLE) +
            "\n";

  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(file);
  }

  const std::wstring wait = self.substr(0, self.find_last_of(L'\\') + 1) + L"reg-wait.txt";
  for (int i = 0; i < 6000 && GetFileAttributesW(wait.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(10);
  }

  say(STD_OUTPUT_HANDLE, "fake reg: this must not reach the uninstaller's stdout\n");
  say(STD_ERROR_HANDLE, "fake reg: this must not reach the uninstaller's stderr\n");
  return 1;
}

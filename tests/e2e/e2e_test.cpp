// End-to-end tests of the real uninstall.exe.
//
// Every test builds a throwaway user profile under the temp folder (the
// product's install tree, both shortcuts, neighbours that must survive) and
// registers the product under HKCU, then starts uninstall.exe with
// CreateProcessW: an explicit environment block (Wine would otherwise put its
// own USERPROFILE and LOCALAPPDATA in), an explicit working directory, and
// standard streams on pipes it reads back byte for byte. Afterwards it checks
// the output, the exit status, the registry and exactly which files are left.
//
// Usage: e2e_tests PATH\TO\uninstall.exe   (a Unix path is taken as Z:\...)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "wide_text.h"
#include "win32_handle.h"

namespace {

// ---------------------------------------------------------------------------
// Text

std::wstring systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = size != 0 ? std::wstring(buffer, size) : L"error " + std::to_wstring(code);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.pop_back();
  }
  return text;
}

std::string lastError(std::wstring_view what) {
  const DWORD code = GetLastError();
  return utf8(what) + ": " + utf8(systemMessage(code)) + " (" + std::to_string(code) + ")";
}

std::wstring withForwardSlashes(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return path;
}

// ---------------------------------------------------------------------------
// Handles, files and folders. Every path the tests make is absolute and
// normal, so it goes to the file system in \\?\ form: long paths and names
// ending in a dot or a space work then.

using Handle = nuvra::UniqueHandle;

std::wstring extended(const std::wstring& path) { return L"\\\\?\\" + path; }

std::wstring parentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

void makeDirectories(const std::wstring& path) {
  // Each level from the one below the drive root down.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(extended(path.substr(0, at)).c_str(), nullptr);
  }
  if (!CreateDirectoryW(extended(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    ADD_FAILURE() << lastError(L"CreateDirectoryW " + path);
  }
}

void writeFile(const std::wstring& path, std::string_view bytes) {
  makeDirectories(parentOf(path));
  Handle file(CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid()) << lastError(L"CreateFileW " + path);
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

std::optional<std::string> readFile(const std::wstring& path) {
  Handle file(CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void addAttributes(const std::wstring& path, DWORD attributes) {
  const DWORD now = GetFileAttributesW(extended(path).c_str());
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES) << lastError(L"GetFileAttributesW " + path);
  ASSERT_TRUE(SetFileAttributesW(extended(path).c_str(), now | attributes))
      << lastError(L"SetFileAttributesW " + path);
}

template <typename Visit>
void forEachEntry(const std::wstring& directory, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE found = FindFirstFileExW(extended(directory + L"\\*").c_str(), FindExInfoBasic, &data,
                                  FindExSearchNameMatch, nullptr, 0);
  if (found == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
  } while (FindNextFileW(found, &data));
  FindClose(found);
}

// Every entry below `root`, relative to it; folders end in a backslash.
using Tree = std::set<std::wstring>;

void collect(const std::wstring& root, const std::wstring& relative, Tree& tree) {
  forEachEntry(relative.empty() ? root : root + L"\\" + relative,
               [&](const std::wstring& name, bool isDirectory) {
                 const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
                 if (isDirectory) {
                   tree.insert(path + L"\\");
                   collect(root, path, tree);
                 } else {
                   tree.insert(path);
                 }
               });
}

Tree listTree(const std::wstring& root) {
  Tree tree;
  collect(root, L"", tree);
  return tree;
}

// Test clean-up, not the code under test: clears attributes and deletes.
void removeTree(const std::wstring& path) {
  forEachEntry(path, [&](const std::wstring& name, bool isDirectory) {
    const std::wstring child = path + L"\\" + name;
    SetFileAttributesW(extended(child).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (isDirectory) {
      removeTree(child);
    } else {
      DeleteFileW(extended(child).c_str());
    }
  });
  RemoveDirectoryW(extended(path).c_str());
}

std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& entry : tree) {
    text += "  " + utf8(entry) + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Registry

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra";
constexpr const wchar_t* kDetailsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra\\Details";
// Another product's registration right beside ours: it must stay.
constexpr const wchar_t* kSiblingKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NuvraTools";

void setString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
      ERROR_SUCCESS);
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(
      RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
      ERROR_SUCCESS);
  RegCloseKey(handle);
}

// The value, or nullopt when the key or the value is missing.
std::optional<std::wstring> getString(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[512];
  auto size = static_cast<DWORD>(sizeof buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

bool keyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

void deleteKey(const wchar_t* key) { RegDeleteTreeW(HKEY_CURRENT_USER, key); }

// ---------------------------------------------------------------------------
// Starting the uninstaller

std::wstring fullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD size =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(size);
  return full;
}

// The program under test, from this program's command line (gtest's own
// flags aside). ctest under Wine hands over a Unix path: /a/b is Z:\a\b.
const std::wstring& uninstallerPath() {
  static const std::wstring path = [] {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring given;
    for (int i = 1; i < count; ++i) {
      const std::wstring_view argument = arguments[i];
      if (argument.starts_with(L"--gtest_") || argument.starts_with(L"-gtest_") ||
          argument.starts_with(L"/gtest_")) {
        continue;
      }
      given = argument;
    }
    LocalFree(arguments);
    if (!given.empty() && given.front() == L'/') {
      given = L"Z:" + given;
      std::replace(given.begin(), given.end(), L'/', L'\\');
    }
    return given.empty() ? given : fullPath(given);
  }();
  return path;
}

// The folder this test program lives in; fake_reg.exe is built beside it.
std::wstring ownDirectory() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return parentOf(self);
}

// Environment variable names compare without regard to case, and Windows
// keeps the block sorted that way.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

std::wstring environmentBlock(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += name;
    block += L'=';
    block += value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (environment.empty()) {
    block.push_back(L'\0');
  }
  return block;
}

// Quoting that CommandLineToArgvW and the C runtime undo exactly.
std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

struct Launch {
  // The executable; empty for the uninstaller under test.
  std::wstring program;
  // The first element of the command line, which the program shows as its
  // name in the usage text; the executable itself is named separately.
  std::wstring argv0 = L"uninstall.exe";
  std::vector<std::wstring> arguments;
  Environment environment;
  std::wstring workingDirectory;
  // Bytes waiting on standard input, followed by the end of input. nullopt
  // puts standard input on the null device.
  std::optional<std::string> input;
  // How the program gets a console. CREATE_NO_WINDOW gives it one of its
  // own without a window. Wine starts a console host process for that
  // console in the program's working directory and keeps it there while the
  // program runs, so that folder cannot be removed; DETACHED_PROCESS (no
  // console at all, as a service or a fleet agent starts it) avoids that.
  DWORD console = CREATE_NO_WINDOW;
};

struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
  // How many bytes of the prepared input were still unread at the end.
  std::optional<DWORD> unreadInput;
};

std::string drain(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// A guard against a hung child only (say, one waiting for input that never
// comes), so that the suite fails with a message instead of stalling; no test
// looks at how long a run takes.
constexpr DWORD kHangGuardMs = 120'000;

Outcome run(const Launch& launch) {
  Outcome outcome;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  // Output pipes: the child gets the write ends, we keep the read ends.
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
      !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
    ADD_FAILURE() << lastError(L"CreatePipe");
    return outcome;
  }
  Handle outReader(outRead);
  Handle outChild(outWrite);
  Handle errReader(errRead);
  Handle errChild(errWrite);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  // Input: the text is put into the pipe before the start and the write end
  // closed, so the child reads it and then the end of input. We keep our own
  // read end to see afterwards how much of it was taken.
  Handle inputChild;
  Handle inputKept;
  if (launch.input) {
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, nullptr, 65536)) {
      ADD_FAILURE() << lastError(L"CreatePipe");
      return outcome;
    }
    inputKept = Handle(inRead);
    Handle writer(inWrite);
    DWORD written = 0;
    if (!launch.input->empty()) {
      WriteFile(writer.get(), launch.input->data(), static_cast<DWORD>(launch.input->size()),
                &written, nullptr);
    }
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), inRead, GetCurrentProcess(), &duplicate, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    inputChild = Handle(duplicate);
  } else {
    inputChild = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputChild.get();
  startup.hStdOutput = outChild.get();
  startup.hStdError = errChild.get();

  std::wstring commandLine = launch.argv0.find_first_of(L" \t") == std::wstring::npos
                                 ? launch.argv0
                                 : L"\"" + launch.argv0 + L"\"";
  for (const auto& argument : launch.arguments) {
    commandLine += L" " + quoteArgument(argument);
  }
  std::wstring block = environmentBlock(launch.environment);

  PROCESS_INFORMATION process{};
  const std::wstring& program = launch.program.empty() ? uninstallerPath() : launch.program;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | launch.console, block.data(),
                      launch.workingDirectory.c_str(), &startup, &process)) {
    ADD_FAILURE() << lastError(L"CreateProcessW " + program);
    return outcome;
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);
  // Only the child may hold the write ends now, so the reads end with it.
  outChild.reset();
  errChild.reset();
  inputChild.reset();

  std::thread errThread([&] { outcome.err = drain(errReader.get()); });
  std::thread outThread([&] { outcome.out = drain(outReader.get()); });
  if (WaitForSingleObject(child.get(), kHangGuardMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 99);
    WaitForSingleObject(child.get(), INFINITE);
    ADD_FAILURE() << "uninstall.exe did not end; killed";
  }
  outThread.join();
  errThread.join();
  GetExitCodeProcess(child.get(), &outcome.status);

  if (inputKept.valid()) {
    DWORD available = 0;
    if (PeekNamedPipe(inputKept.get(), nullptr, 0, nullptr, &available, nullptr)) {
      outcome.unreadInput = available;
    }
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// What the program says

constexpr std::string_view kStarting = "Nuvra Uninstaller starting...\n";
constexpr std::string_view kQuestion = "Are you sure you want to uninstall Nuvra? (y/N): ";
constexpr std::string_view kCancelled = "Uninstallation cancelled.\n";
constexpr std::string_view kDone = "Nuvra has been successfully uninstalled.\n";
constexpr std::string_view kWarningPrefix = "Warning removing installation directory: ";

std::string removing(const std::wstring& installDir) {
  return "Removing installation directory: " + utf8(installDir) + "\n";
}

std::string usage(const std::wstring& argv0) {
  return "Usage of " + utf8(argv0) +
         ":\n  -headless\n    \tRun uninstallation silently without prompts\n";
}

std::string completedRun(const std::wstring& installDir) {
  return std::string(kStarting) + removing(installDir) + std::string(kDone);
}

std::string acceptedRun(const std::wstring& installDir) {
  return std::string(kStarting) + std::string(kQuestion) + removing(installDir) +
         std::string(kDone);
}

std::string declinedRun() {
  return std::string(kStarting) + std::string(kQuestion) + std::string(kCancelled);
}

// Checks that standard error is exactly one removal warning of the form
// "<prefix>remove <path>: <system message>\n", with <path> one of
// `candidates` in its normal form (no \\?\\), and returns the message, which
// comes from the system and so is only required to be one non-empty line.
std::string expectOneRemovalWarning(const std::string& err,
                                    const std::vector<std::wstring>& candidates) {
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  const std::string prefix = std::string(kWarningPrefix) + "remove ";
  for (const auto& candidate : candidates) {
    const std::string named = prefix + utf8(candidate) + ": ";
    if (err.starts_with(named) && err.ends_with("\n")) {
      std::string message = err.substr(named.size(), err.size() - named.size() - 1);
      EXPECT_FALSE(message.empty()) << err;
      EXPECT_FALSE(message.ends_with(" ")) << err;
      std::cout << "[ system   ] " << message << "\n";
      ::testing::Test::RecordProperty("system_message", message);
      return message;
    }
  }
  ADD_FAILURE() << "not a warning about one of the expected paths: " << err;
  return {};
}

// ---------------------------------------------------------------------------
// The fixture: a fresh folder per test holding a user profile, the product's
// registration, and the knowledge of what belongs to the product.

// Where one user's things are.
struct Profile {
  std::wstring home;          // what USERPROFILE names
  std::wstring localAppData;  // home\AppData\Local, as Windows sets LOCALAPPDATA
  std::wstring installDir;    // localAppData\nuvra
  std::wstring desktopShortcut;
  std::wstring startMenuShortcut;
};

// The product's files: nested folders, an empty one, files at every level.
void createInstallTree(const std::wstring& installDir) {
  writeFile(installDir + L"\\Nuvra.exe", "MZ not really a program");
  writeFile(installDir + L"\\settings.json", "{\"theme\": \"dark\"}\n");
  writeFile(installDir + L"\\bin\\lib.dll", "MZ library");
  writeFile(installDir + L"\\bin\\helper.dll", "MZ helper");
  writeFile(installDir + L"\\resources\\app.asar", std::string(70000, 'a'));
  writeFile(installDir + L"\\resources\\locales\\en-US.pak", "en");
  writeFile(installDir + L"\\resources\\locales\\de.pak", "de");
  writeFile(installDir + L"\\data\\cache\\a\\b\\c\\blob.bin", "blob");
  makeDirectories(installDir + L"\\logs");
}

class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(uninstallerPath().empty())
        << "usage: e2e_tests PATH\\TO\\uninstall.exe (the uninstaller to test)";
    ASSERT_TRUE(exists(uninstallerPath())) << utf8(uninstallerPath()) << " does not exist";

    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    // The long form: on Windows the temp path may come in 8.3 short names.
    std::wstring longTemp(32768, L'\0');
    const DWORD size =
        GetLongPathNameW(temp.c_str(), longTemp.data(), static_cast<DWORD>(longTemp.size()));
    if (size != 0 && size < longTemp.size()) {
      temp = longTemp.substr(0, size);
    }
    while (!temp.empty() && temp.back() == L'\\') {
      temp.pop_back();
    }
    static int serial = 0;
    root_ = temp + L"\\nuvra-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    removeTree(root_);
    makeDirectories(root_);
    workingDirectory_ = root_ + L"\\cwd";
    makeDirectories(workingDirectory_);
    // The user's temp folder, where the uninstaller parks its own file, is
    // one of the test's: what is left there is checked like the rest.
    userTemp_ = root_ + L"\\Temp";
    makeDirectories(userTemp_);

    deleteKey(kUninstallKey);
    setString(kUninstallKey, L"DisplayName", L"Nuvra");
    setString(kUninstallKey, L"UninstallString", L"uninstall.exe");
    setString(kDetailsKey, L"Channel", L"stable");
    setString(kSiblingKey, L"DisplayName", L"Nuvra Tools");
  }

  void TearDown() override {
    heldOpen_.clear();
    removeTree(root_);
    deleteKey(kUninstallKey);
    deleteKey(kSiblingKey);
  }

  // root\Users\<name> with the install tree, both shortcuts and neighbours.
  Profile makeProfile(const std::wstring& name = L"user") {
    Profile profile;
    profile.home = root_ + L"\\Users\\" + name;
    profile.localAppData = profile.home + L"\\AppData\\Local";
    profile.installDir = profile.localAppData + L"\\nuvra";
    profile.desktopShortcut = profile.home + L"\\Desktop\\Nuvra.lnk";
    const std::wstring programs =
        profile.home + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    profile.startMenuShortcut = programs + L"\\Nuvra.lnk";

    createInstallTree(profile.installDir);
    writeFile(profile.desktopShortcut, "L shortcut to Nuvra");
    writeFile(profile.startMenuShortcut, "L shortcut to Nuvra");
    // Neighbours with similar names.
    writeFile(profile.home + L"\\Desktop\\Other.lnk", "L another program");
    writeFile(programs + L"\\Nuvra Tools.lnk", "L another program");
    writeFile(profile.localAppData + L"\\nuvra-data\\keep.txt", "user data");
    writeFile(profile.localAppData + L"\\Nuvra.txt", "user notes");
    return profile;
  }

  // The environment a user's console would hand the program, trimmed to what
  // matters: system folders, a PATH that finds reg.exe, and the profile.
  [[nodiscard]] Environment environmentFor(const Profile& profile) const {
    std::wstring windows(MAX_PATH, L'\0');
    windows.resize(GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size())));
    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
    return Environment{
        {L"SystemRoot", windows},
        {L"windir", windows},
        {L"SystemDrive", windows.substr(0, 2)},
        {L"TEMP", userTemp_},
        {L"TMP", userTemp_},
        {L"PATH", system + L";" + windows + L";" + system + L"\\wbem"},
        {L"PATHEXT", L".COM;.EXE;.BAT;.CMD"},
        {L"USERPROFILE", profile.home},
        {L"LOCALAPPDATA", profile.localAppData},
    };
  }

  [[nodiscard]] Launch launchFor(const Profile& profile) const {
    Launch launch;
    launch.environment = environmentFor(profile);
    launch.workingDirectory = workingDirectory_;
    return launch;
  }

  // `path` relative to the test's root, as listTree shows it.
  [[nodiscard]] std::wstring relative(const std::wstring& path) const {
    return path.substr(root_.size() + 1);
  }

  // What is left once the product is gone: `before` without the install
  // folder and everything in it, and without the two shortcuts.
  [[nodiscard]] Tree withoutProduct(const Tree& before, const std::wstring& installDir,
                                    const Profile& profile) const {
    const std::wstring folder = relative(installDir) + L"\\";
    Tree after;
    for (const auto& entry : before) {
      if (!entry.starts_with(folder) && entry != relative(profile.desktopShortcut) &&
          entry != relative(profile.startMenuShortcut)) {
        after.insert(entry);
      }
    }
    return after;
  }

  [[nodiscard]] Tree snapshot() const { return listTree(root_); }

  void expectTree(const Tree& expected) const {
    const Tree actual = snapshot();
    EXPECT_EQ(actual, expected) << "left behind:\n"
                                << describe(actual) << "expected:\n"
                                << describe(expected);
  }

  // The registration is gone, the neighbouring one untouched.
  static void expectUnregistered() {
    EXPECT_FALSE(keyExists(kUninstallKey)) << "the uninstall key is still there";
    EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
  }

  static void expectStillRegistered() {
    EXPECT_EQ(getString(kUninstallKey, L"DisplayName"), std::wstring(L"Nuvra"));
    EXPECT_EQ(getString(kDetailsKey, L"Channel"), std::wstring(L"stable"));
    EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
  }

  // Keeps `path` open until the test ends, without FILE_SHARE_DELETE: it can
  // be neither deleted nor renamed meanwhile. A file is held with no sharing
  // at all, as a running program's files are; a folder as a console holds its
  // current directory, readable and listable by others.
  void holdOpen(const std::wstring& path, bool directory = false) {
    Handle handle(CreateFileW(extended(path).c_str(), GENERIC_READ,
                              directory ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                              OPEN_EXISTING, directory ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    ASSERT_TRUE(handle.valid()) << lastError(L"CreateFileW " + path);
    heldOpen_.push_back(std::move(handle));
  }

  std::wstring root_;
  std::wstring workingDirectory_;
  std::wstring userTemp_;
  std::vector<Handle> heldOpen_;
};

// Test names from the rows' own names.
struct RowName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

// ---------------------------------------------------------------------------
// The answer to the question, typed on standard input.

struct AnswerCase {
  const char* name;
  std::optional<std::string> input;  // nullopt: standard input is the null device
  bool accepts;
};

class Answer : public UninstallerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, DecidesWhetherEverythingOfTheProductGoes) {
  const AnswerCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.input = row.input;

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.err, "");
  if (row.accepts) {
    EXPECT_EQ(outcome.out, acceptedRun(profile.installDir));
    expectTree(withoutProduct(before, profile.installDir, profile));
    expectUnregistered();
  } else {
    EXPECT_EQ(outcome.out, declinedRun());
    expectTree(before);
    expectStillRegistered();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Answer,
    ::testing::Values(
        // The plain short answer.
        AnswerCase{"y", "y\n", true},
        // The long answer.
        AnswerCase{"yes", "yes\n", true},
        // Capitals accept: the answer is lower-cased first.
        AnswerCase{"Y", "Y\n", true}, AnswerCase{"YES", "YES\n", true},
        // Leading blanks and tabs are skipped before the word.
        AnswerCase{"BlanksBeforeYes", "  \tyes\n", true},
        // Only the first word counts.
        AnswerCase{"YesPlease", "yes please\n", true},
        // A console line ends in CR LF; the CR is white space, not part of the word.
        AnswerCase{"YesCrLf", "yes\r\n", true},
        // A word that ends at the end of input still counts.
        AnswerCase{"YesAtEndOfInput", "yes", true},
        // The default is no.
        AnswerCase{"n", "n\n", false},
        // An empty line is the default.
        AnswerCase{"EmptyLine", "\n", false},
        // A line of blanks is empty too.
        AnswerCase{"BlankLine", "   \r\n", false},
        // An empty line ends the answer: a yes on the next line is never read.
        AnswerCase{"YesOnSecondLine", "\nyes\n", false},
        // Input that ends at once (an empty file) declines.
        AnswerCase{"EndOfInput", "", false},
        // The null device as standard input declines.
        AnswerCase{"NullDevice", std::nullopt, false},
        // Only y and yes accept, not words that start like them.
        AnswerCase{"yeah", "yeah\n", false}, AnswerCase{"yDot", "y.\n", false}),
    RowName());

// ---------------------------------------------------------------------------
// Command lines that run: headless, or interactive after all.

struct RunOptionsCase {
  const char* name;
  std::vector<std::wstring> arguments;
  bool headless;  // otherwise the question is asked (and answered n)
};

class RunOptions : public UninstallerTest, public ::testing::WithParamInterface<RunOptionsCase> {};

TEST_P(RunOptions, HeadlessRunsWithoutAskingOrReadingInput) {
  const RunOptionsCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = row.arguments;
  // An answer that would decline: a headless run must neither read nor heed it.
  const std::string answer = "n\n";
  launch.input = answer;

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.err, "");
  if (row.headless) {
    EXPECT_EQ(outcome.out, completedRun(profile.installDir));
    EXPECT_EQ(outcome.unreadInput, answer.size()) << "standard input was read";
    expectTree(withoutProduct(before, profile.installDir, profile));
    expectUnregistered();
  } else {
    EXPECT_EQ(outcome.out, declinedRun());
    EXPECT_LT(outcome.unreadInput, answer.size()) << "the answer was not read";
    expectTree(before);
    expectStillRegistered();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, RunOptions,
    ::testing::Values(
        // The single-dash form.
        RunOptionsCase{"Headless", {L"-headless"}, true},
        // The double-dash form.
        RunOptionsCase{"DoubleDashHeadless", {L"--headless"}, true},
        // Explicit boolean values.
        RunOptionsCase{"HeadlessEqualsTrue", {L"-headless=true"}, true},
        RunOptionsCase{"HeadlessEquals1", {L"--headless=1"}, true},
        // An explicit false asks as without options.
        RunOptionsCase{"HeadlessEqualsFalse", {L"-headless=false"}, false},
        // Arguments after the options are ignored.
        RunOptionsCase{"HeadlessThenExtra", {L"-headless", L"extra"}, true},
        // A separate value is not the option's: "false" just ends the options.
        RunOptionsCase{"HeadlessThenFalse", {L"-headless", L"false"}, true},
        // A non-option ends option parsing, so -headless after it is ignored.
        RunOptionsCase{"ExtraThenHeadless", {L"extra", L"-headless"}, false},
        // "--" ends option parsing too.
        RunOptionsCase{"DoubleDashThenHeadless", {L"--", L"-headless"}, false},
        // The last occurrence counts.
        RunOptionsCase{"FalseThenHeadless", {L"-headless=false", L"-headless"}, true},
        RunOptionsCase{"HeadlessThenFalseValue", {L"-headless", L"-headless=0"}, false}),
    RowName());

// ---------------------------------------------------------------------------
// Help and malformed command lines: only standard error speaks, nothing goes.

struct CommandLineCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD status;
  std::string message;  // before the usage text on standard error
};

class CommandLine : public UninstallerTest,
                    public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, WritesUsageAndRemovesNothing) {
  const CommandLineCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = row.arguments;
  launch.input = "y\n";

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, row.status);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, row.message + usage(launch.argv0));
  expectTree(before);
  expectStillRegistered();
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, CommandLine,
    ::testing::Values(
        // The three ways to ask for help.
        CommandLineCase{"h", {L"-h"}, 0, ""}, CommandLineCase{"help", {L"-help"}, 0, ""},
        CommandLineCase{"DoubleDashHelp", {L"--help"}, 0, ""},
        // Help wins whatever value is attached.
        CommandLineCase{"HelpWithValue", {L"-help=false"}, 0, ""},
        // Help after a valid option still ends the run before it starts.
        CommandLineCase{"HeadlessThenHelp", {L"-headless", L"-h"}, 0, ""},
        // Only the listed boolean texts are values.
        CommandLineCase{"HeadlessEqualsYes",
                        {L"-headless=yes"},
                        2,
                        "invalid boolean value \"yes\" for -headless: parse error\n"},
        // An empty value is no boolean either.
        CommandLineCase{"HeadlessEqualsNothing",
                        {L"-headless="},
                        2,
                        "invalid boolean value \"\" for -headless: parse error\n"},
        // Names are case-sensitive.
        CommandLineCase{
            "CapitalHeadless", {L"-Headless"}, 2, "flag provided but not defined: -Headless\n"},
        // The name is shown with one dash and without its value.
        CommandLineCase{
            "UnknownWithValue", {L"--silent=1"}, 2, "flag provided but not defined: -silent\n"},
        // Three dashes are bad syntax, shown whole.
        CommandLineCase{"ThreeDashes", {L"---headless"}, 2, "bad flag syntax: ---headless\n"},
        // A name may not start with "=".
        CommandLineCase{"DashEquals", {L"-=1"}, 2, "bad flag syntax: -=1\n"},
        // The value is quoted with escapes for quotes and backslashes...
        CommandLineCase{"HeadlessEqualsQuoteAndBackslash",
                        {L"-headless=a\"b\\c"},
                        2,
                        "invalid boolean value \"a\\\"b\\\\c\" for -headless: parse error\n"},
        // ...and for characters that do not print, like a tab...
        CommandLineCase{"HeadlessEqualsTab",
                        {L"-headless=\t"},
                        2,
                        "invalid boolean value \"\\t\" for -headless: parse error\n"},
        // ...while printable non-ASCII letters stay as they are, in UTF-8.
        CommandLineCase{"HeadlessEqualsNonAscii",
                        {L"-headless=sí"},
                        2,
                        "invalid boolean value \"sí\" for -headless: parse error\n"},
        // An unknown name arrives intact from the UTF-16 command line.
        CommandLineCase{
            "UnknownNonAscii", {L"-Ünïcode"}, 2, "flag provided but not defined: -Ünïcode\n"},
        // Control characters in an echoed argument are escaped: the message
        // stays one line and sends the terminal no command.
        CommandLineCase{"UnknownWithEscapeSequence",
                        {L"-x\x1b[31m\n"},
                        2,
                        "flag provided but not defined: -x\\x1b[31m\\n\n"},
        // An error after a valid option: nothing has started yet.
        CommandLineCase{"HeadlessThenUnknown",
                        {L"-headless", L"-x"},
                        2,
                        "flag provided but not defined: -x\n"}),
    RowName());

// The usage text names the program as the command line did, unchanged: here
// a full path with spaces that is not even where the program lies.
TEST_F(UninstallerTest, UsageShowsTheProgramNameAsStarted) {
  const Profile profile = makeProfile();
  Launch launch = launchFor(profile);
  launch.argv0 = L"C:\\Program Files\\Nuvra Ünïnstall\\uninstall.exe";
  launch.arguments = {L"-help"};

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, usage(launch.argv0));
}

// ---------------------------------------------------------------------------
// No home directory: the run stops before it removes anything.

struct HomeCase {
  const char* name;
  std::optional<std::wstring> userProfile;  // nullopt: unset
  bool localAppDataSet;
  std::vector<std::wstring> arguments;
  std::optional<std::string> input;
  DWORD status;
  std::string out;
  std::string err;
};

class MissingHome : public UninstallerTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(MissingHome, StopsBeforeRemovingAnything) {
  const HomeCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment.erase(L"USERPROFILE");
  if (row.userProfile) {
    launch.environment[L"USERPROFILE"] = *row.userProfile;
  }
  if (!row.localAppDataSet) {
    launch.environment.erase(L"LOCALAPPDATA");
  }
  launch.arguments = row.arguments;
  launch.input = row.input;

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, row.status);
  EXPECT_EQ(outcome.out, row.out);
  EXPECT_EQ(outcome.err, row.err);
  expectTree(before);
  expectStillRegistered();
}

const std::string kNoHome = "Error getting home directory: %userprofile% is not defined\n";

INSTANTIATE_TEST_SUITE_P(
    Uninstall, MissingHome,
    ::testing::Values(
        // USERPROFILE unset, headless.
        HomeCase{"UnsetHeadless",
                 std::nullopt,
                 false,
                 {L"-headless"},
                 "",
                 1,
                 std::string(kStarting),
                 kNoHome},
        // Empty is the same as unset.
        HomeCase{
            "EmptyHeadless", L"", false, {L"-headless"}, "", 1, std::string(kStarting), kNoHome},
        // LOCALAPPDATA alone is not enough: the shortcuts need the home directory.
        HomeCase{"UnsetWithLocalAppData",
                 std::nullopt,
                 true,
                 {L"-headless"},
                 "",
                 1,
                 std::string(kStarting),
                 kNoHome},
        // The question comes first; after yes the lookup fails.
        HomeCase{"UnsetAnsweredYes",
                 std::nullopt,
                 false,
                 {},
                 "y\n",
                 1,
                 std::string(kStarting) + std::string(kQuestion),
                 kNoHome},
        // After no the home directory is never looked up.
        HomeCase{"UnsetAnsweredNo", std::nullopt, false, {}, "n\n", 0, declinedRun(), ""}),
    RowName());

// ---------------------------------------------------------------------------
// Where the install folder is: LOCALAPPDATA and USERPROFILE as users have them.

// The places a row's texts are made from.
struct Places {
  std::wstring root;  // the test's folder
  std::wstring home;  // the profile's real, normal path
};

struct LocationCase {
  const char* name;
  const wchar_t* profileName;
  std::wstring (*userProfile)(const Places&);
  std::optional<std::wstring> (*localAppData)(const Places&);  // nullopt: unset
  std::wstring (*installDir)(const Places&);                   // where the product really is
  std::wstring (*printed)(const Places&);                      // what the program shows
  // The working directory, for relative paths; nullptr: the fixture's.
  std::wstring (*workingDirectory)(const Places&);
};

class Location : public UninstallerTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(Location, RemovesTheFolderThatTheEnvironmentNames) {
  const LocationCase& row = GetParam();
  Profile profile = makeProfile(row.profileName);
  const Places places{root_, profile.home};
  const std::wstring installDir = row.installDir(places);
  if (installDir != profile.installDir) {
    // The product lives elsewhere; the profile's own AppData\Local\nuvra is
    // someone else's folder now and has to stay.
    createInstallTree(installDir);
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment[L"USERPROFILE"] = row.userProfile(places);
  launch.environment.erase(L"LOCALAPPDATA");
  if (const auto value = row.localAppData(places)) {
    launch.environment[L"LOCALAPPDATA"] = *value;
  }
  if (row.workingDirectory != nullptr) {
    launch.workingDirectory = row.workingDirectory(places);
  }
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  // Redirected output is UTF-8, whatever the path holds.
  EXPECT_EQ(outcome.out, completedRun(row.printed(places)));
  EXPECT_EQ(outcome.err, "");
  expectTree(withoutProduct(before, installDir, profile));
  expectUnregistered();
}

std::wstring realHome(const Places& p) { return p.home; }
std::wstring homeInstall(const Places& p) { return p.home + L"\\AppData\\Local\\nuvra"; }
std::optional<std::wstring> windowsDefault(const Places& p) { return p.home + L"\\AppData\\Local"; }
std::optional<std::wstring> unset(const Places&) { return std::nullopt; }
// A folder whose path alone is longer than MAX_PATH.
std::wstring longFolder(const Places& p) {
  std::wstring path = p.root + L"\\Data";
  while (path.size() < 280) {
    path += L"\\a-rather-long-folder-name-to-get-past-max-path";
  }
  return path;
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Location,
    ::testing::Values(
        // LOCALAPPDATA as Windows sets it.
        LocationCase{"Default", L"user", realHome, windowsDefault, homeInstall, homeInstall,
                     nullptr},
        // Unset: the folder under the home directory.
        LocationCase{"LocalAppDataUnset", L"user", realHome, unset, homeInstall, homeInstall,
                     nullptr},
        // Empty counts as unset.
        LocationCase{"LocalAppDataEmpty", L"user", realHome,
                     [](const Places&) -> std::optional<std::wstring> { return L""; }, homeInstall,
                     homeInstall, nullptr},
        // Forward slashes: shown and removed with backslashes.
        LocationCase{"LocalAppDataForwardSlashes", L"user", realHome,
                     [](const Places& p) -> std::optional<std::wstring> {
                       return withForwardSlashes(p.home + L"\\AppData\\Local");
                     },
                     homeInstall, homeInstall, nullptr},
        // A trailing backslash leaves no separator at the end of the result.
        LocationCase{"LocalAppDataTrailingBackslash", L"user", realHome,
                     [](const Places& p) -> std::optional<std::wstring> {
                       return p.home + L"\\AppData\\Local\\";
                     },
                     homeInstall, homeInstall, nullptr},
        // Dot and dot-dot elements and doubled separators vanish lexically.
        LocationCase{"LocalAppDataDotsAndDoubledSeparators", L"user", realHome,
                     [](const Places& p) -> std::optional<std::wstring> {
                       return p.home + L"\\AppData\\.\\Roaming\\..\\\\Local";
                     },
                     homeInstall, homeInstall, nullptr},
        // Outside the profile: that folder goes, the profile's AppData\Local\nuvra stays.
        LocationCase{"LocalAppDataElsewhere", L"user", realHome,
                     [](const Places& p) -> std::optional<std::wstring> {
                       return p.root + L"\\Data\\Local\\";
                     },
                     [](const Places& p) { return p.root + L"\\Data\\Local\\nuvra"; },
                     [](const Places& p) { return p.root + L"\\Data\\Local\\nuvra"; }, nullptr},
        // A relative value is taken as it stands, against the working directory.
        LocationCase{"LocalAppDataRelative", L"user", realHome,
                     [](const Places&) -> std::optional<std::wstring> { return L"AppData\\Local"; },
                     homeInstall,
                     [](const Places&) -> std::wstring { return L"AppData\\Local\\nuvra"; },
                     realHome},
        // An install folder whose own path is beyond MAX_PATH.
        LocationCase{"LocalAppDataBeyond260", L"user", realHome,
                     [](const Places& p) -> std::optional<std::wstring> { return longFolder(p); },
                     [](const Places& p) { return longFolder(p) + L"\\nuvra"; },
                     [](const Places& p) { return longFolder(p) + L"\\nuvra"; }, nullptr},
        // A relative USERPROFILE, taken against the working directory like
        // everything derived from it, shortcuts included.
        LocationCase{
            "UserProfileRelative", L"user",
            [](const Places&) -> std::wstring { return L"Users\\user"; }, unset, homeInstall,
            [](const Places&) -> std::wstring { return L"Users\\user\\AppData\\Local\\nuvra"; },
            [](const Places& p) { return p.root; }},
        // USERPROFILE with forward slashes and a trailing one: the fallback and
        // the shortcuts still come out normal.
        LocationCase{"UserProfileForwardSlashes", L"user",
                     [](const Places& p) { return withForwardSlashes(p.home) + L"/"; }, unset,
                     homeInstall, homeInstall, nullptr},
        // Dot-dot in USERPROFILE is resolved lexically.
        LocationCase{"UserProfileWithDotDot", L"user",
                     [](const Places& p) { return p.root + L"\\Users\\other\\..\\user"; }, unset,
                     homeInstall, homeInstall, nullptr},
        // Latin letters with diacritics in the user name.
        LocationCase{"LatinProfile", L"Zoë Ñandú", realHome, windowsDefault, homeInstall,
                     homeInstall, nullptr},
        // Cyrillic, through the fallback.
        LocationCase{"CyrillicProfile", L"Пользователь", realHome, unset, homeInstall, homeInstall,
                     nullptr},
        // Chinese.
        LocationCase{"ChineseProfile", L"用户", realHome, windowsDefault, homeInstall, homeInstall,
                     nullptr},
        // Outside the Basic Multilingual Plane: UTF-16 surrogate pairs.
        LocationCase{"EmojiProfile", L"user 😀", realHome, windowsDefault, homeInstall, homeInstall,
                     nullptr}),
    RowName());

// ---------------------------------------------------------------------------
// What the install tree may hold: all of it goes, without a warning.

struct TreeCase {
  const char* name;
  void (*prepare)(const Profile&);
};

class InstallTree : public UninstallerTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(InstallTree, IsRemovedCompletely) {
  const TreeCase& row = GetParam();
  const Profile profile = makeProfile();
  row.prepare(profile);
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.out, completedRun(profile.installDir));
  EXPECT_EQ(outcome.err, "");
  expectTree(withoutProduct(before, profile.installDir, profile));
  EXPECT_FALSE(exists(profile.installDir));
  expectUnregistered();
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, InstallTree,
    ::testing::Values(
        // The usual tree (the fixture's).
        TreeCase{"Plain", [](const Profile&) {}},
        // Read-only files refuse DeleteFile until the attribute is cleared.
        TreeCase{"ReadOnlyFiles",
                 [](const Profile& p) {
                   addAttributes(p.installDir + L"\\Nuvra.exe", FILE_ATTRIBUTE_READONLY);
                   addAttributes(p.installDir + L"\\resources\\locales\\de.pak",
                                 FILE_ATTRIBUTE_READONLY);
                 }},
        // Hidden and system on top of read-only.
        TreeCase{"HiddenSystemReadOnlyFile",
                 [](const Profile& p) {
                   writeFile(p.installDir + L"\\data\\desktop.ini", "[.ShellClassInfo]");
                   addAttributes(p.installDir + L"\\data\\desktop.ini", FILE_ATTRIBUTE_READONLY |
                                                                            FILE_ATTRIBUTE_HIDDEN |
                                                                            FILE_ATTRIBUTE_SYSTEM);
                 }},
        // A file whose full path is far beyond MAX_PATH (260).
        TreeCase{"PathBeyond260",
                 [](const Profile& p) {
                   std::wstring path = p.installDir + L"\\data";
                   while (path.size() < 400) {
                     path += L"\\a-rather-long-folder-name-to-get-past-max-path";
                   }
                   writeFile(path + L"\\deep.txt", "deep");
                   addAttributes(path + L"\\deep.txt", FILE_ATTRIBUTE_READONLY);
                 }},
        // Names the Win32 layer would rewrite: a trailing dot or space.
        TreeCase{"TrailingDotAndSpaceNames",
                 [](const Profile& p) {
                   writeFile(p.installDir + L"\\ends with dot.", "x");
                   writeFile(p.installDir + L"\\ends with space ", "x");
                   writeFile(p.installDir + L"\\folder.\\inside.txt", "x");
                 }},
        // Non-ASCII names, one outside the Basic Multilingual Plane.
        TreeCase{"NonAsciiNames",
                 [](const Profile& p) {
                   writeFile(p.installDir + L"\\ñandú.txt", "x");
                   writeFile(p.installDir + L"\\данные\\файл.bin", "x");
                   writeFile(p.installDir + L"\\日本語\\データ.dat", "x");
                   writeFile(p.installDir + L"\\😀.txt", "x");
                 }},
        // Many entries in one folder, deleted while it is being listed.
        TreeCase{"ManyFilesInOneFolder",
                 [](const Profile& p) {
                   for (int i = 0; i < 500; ++i) {
                     writeFile(p.installDir + L"\\cache\\entry-" + std::to_wstring(i) + L".tmp",
                               "x");
                   }
                 }},
        // An empty install folder.
        TreeCase{"EmptyInstallFolder",
                 [](const Profile& p) {
                   removeTree(p.installDir);
                   makeDirectories(p.installDir);
                 }},
        // No install folder at all: no warning, the rest still goes.
        TreeCase{"NoInstallFolder", [](const Profile& p) { removeTree(p.installDir); }},
        // No shortcuts: silently passed over.
        TreeCase{"NoShortcuts",
                 [](const Profile& p) {
                   DeleteFileW(extended(p.desktopShortcut).c_str());
                   DeleteFileW(extended(p.startMenuShortcut).c_str());
                 }},
        // No registration: reg fails, silently.
        TreeCase{"NoRegistration", [](const Profile&) { deleteKey(kUninstallKey); }}),
    RowName());

// ---------------------------------------------------------------------------
// Entries held open by another program.

struct HeldCase {
  const char* name;
  std::vector<const wchar_t*> files;  // relative to the install folder
  const wchar_t* folder;              // a folder held open too, or nullptr
};

class HeldOpen : public UninstallerTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldOpen, WarnsOnceAndRemovesEverythingElse) {
  const HeldCase& row = GetParam();
  const Profile profile = makeProfile();
  std::vector<std::wstring> held;
  for (const wchar_t* file : row.files) {
    held.push_back(profile.installDir + L"\\" + file);
    holdOpen(held.back());
  }
  if (row.folder != nullptr) {
    held.push_back(profile.installDir + L"\\" + row.folder);
    holdOpen(held.back(), true);
  }
  const Tree before = snapshot();
  // What stays: the held entries and the folders above them.
  Tree expected = withoutProduct(before, profile.installDir, profile);
  for (const auto& path : held) {
    const bool folder = before.contains(relative(path) + L"\\");
    expected.insert(relative(path) + (folder ? L"\\" : L""));
    for (std::wstring up = parentOf(path); up.size() >= profile.installDir.size();
         up = parentOf(up)) {
      expected.insert(relative(up) + L"\\");
    }
  }
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.out, completedRun(profile.installDir));
  // One line: the first failure met, naming one of the held entries.
  expectOneRemovalWarning(outcome.err, held);
  expectTree(expected);
  expectUnregistered();
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, HeldOpen,
    ::testing::Values(
        // A library in a subfolder, as a running program keeps its DLLs.
        HeldCase{"FileInSubfolder", {L"bin\\lib.dll"}, nullptr},
        // The program file at the top of the install folder.
        HeldCase{"FileAtTop", {L"Nuvra.exe"}, nullptr},
        // Two held files in different branches: still one warning.
        HeldCase{"TwoFiles", {L"bin\\lib.dll", L"data\\cache\\a\\b\\c\\blob.bin"}, nullptr},
        // A folder that is some console's current directory cannot be removed either.
        HeldCase{"EmptyFolder", {}, L"logs"}),
    RowName());

// ---------------------------------------------------------------------------
// A second run after a complete one: the same words, nothing to warn about.

TEST_F(UninstallerTest, SecondRunSaysTheSameWithoutWarning) {
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome first = run(launch);
  ASSERT_EQ(first.out, completedRun(profile.installDir));
  const Outcome second = run(launch);

  EXPECT_EQ(second.status, 0u);
  EXPECT_EQ(second.out, completedRun(profile.installDir));
  EXPECT_EQ(second.err, "");
  expectTree(withoutProduct(before, profile.installDir, profile));
  expectUnregistered();
}

// The shortcuts are taken from the home directory only: shortcuts of the same
// name elsewhere (a Desktop under LOCALAPPDATA's parent, the public desktop
// that a user might have) are none of the program's business.
TEST_F(UninstallerTest, ShortcutsComeFromTheHomeDirectoryOnly) {
  const Profile profile = makeProfile();
  writeFile(root_ + L"\\Data\\Desktop\\Nuvra.lnk", "L elsewhere");
  writeFile(root_ + L"\\Users\\Public\\Desktop\\Nuvra.lnk", "L public");
  createInstallTree(root_ + L"\\Data\\Local\\nuvra");
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment[L"LOCALAPPDATA"] = root_ + L"\\Data\\Local";
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.out, completedRun(root_ + L"\\Data\\Local\\nuvra"));
  EXPECT_EQ(outcome.err, "");
  expectTree(withoutProduct(before, root_ + L"\\Data\\Local\\nuvra", profile));
  expectUnregistered();
}

// ---------------------------------------------------------------------------
// How users usually meet the program: it lies in the install folder itself
// and runs from there, perhaps with a console sitting in that folder.
// Windows will delete neither a running program's file nor a process's
// current directory; the uninstaller steps out of both, and nothing of the
// folder stays, its own file included, unless something else has to.

enum class Exe { Inside, Outside };

struct InsideCase {
  const char* name;
  Exe exe;
  const wchar_t* workingDirectory;  // relative to the install folder; nullptr: outside it
  std::vector<std::wstring> arguments;
  std::optional<std::string> input;
  const wchar_t* held;  // a file in the install folder held open, or nullptr
  // Files of earlier runs left in the temp folder; held ones stay.
  std::vector<const wchar_t*> leftovers;
  std::vector<const wchar_t*> heldLeftovers;
  bool noTemp;  // TMP and TEMP unset
  enum class Result { Removed, Declined, HeldFileNamed, OwnFileNamed } result;
};

class FromInside : public UninstallerTest, public ::testing::WithParamInterface<InsideCase> {
 protected:
  // Takes the files the run parked in the temp folder out of `tree` and says
  // how many there were.
  [[nodiscard]] std::size_t takeParked(Tree& tree, const Tree& before) const {
    const std::wstring prefix = relative(userTemp_) + L"\\nuvra-uninstall-";
    std::size_t parked = 0;
    for (auto it = tree.begin(); it != tree.end();) {
      if (it->starts_with(prefix) && it->ends_with(L".tmp") && !before.contains(*it)) {
        it = tree.erase(it);
        ++parked;
      } else {
        ++it;
      }
    }
    return parked;
  }
};

TEST_P(FromInside, LeavesNothingOfTheFolder) {
  const InsideCase& row = GetParam();
  const Profile profile = makeProfile();
  const std::wstring copy = profile.installDir + L"\\uninstall.exe";
  if (row.exe == Exe::Inside) {
    ASSERT_TRUE(CopyFileW(uninstallerPath().c_str(), copy.c_str(), FALSE))
        << lastError(L"CopyFileW " + copy);
  }
  for (const wchar_t* name : row.leftovers) {
    writeFile(userTemp_ + L"\\" + name, "an earlier run's uninstaller");
  }
  for (const wchar_t* name : row.heldLeftovers) {
    writeFile(userTemp_ + L"\\" + name, "a running uninstaller");
    holdOpen(userTemp_ + L"\\" + name);
  }
  writeFile(userTemp_ + L"\\notes.tmp", "someone else's");
  const std::wstring held = row.held != nullptr ? profile.installDir + L"\\" + row.held : L"";
  if (!held.empty()) {
    holdOpen(held);
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  if (row.exe == Exe::Inside) {
    launch.program = copy;
    launch.argv0 = copy;
  }
  if (row.workingDirectory != nullptr) {
    launch.workingDirectory = profile.installDir + row.workingDirectory;
    launch.console = DETACHED_PROCESS;
  }
  if (row.noTemp) {
    launch.environment.erase(L"TMP");
    launch.environment.erase(L"TEMP");
  }
  launch.arguments = row.arguments;
  launch.input = row.input;

  const Outcome outcome = run(launch);

  EXPECT_EQ(outcome.status, 0u);
  const std::string completed =
      row.input ? acceptedRun(profile.installDir) : completedRun(profile.installDir);
  Tree expected = withoutProduct(before, profile.installDir, profile);
  for (const wchar_t* name : row.leftovers) {
    expected.erase(relative(userTemp_) + L"\\" + name);
  }
  std::size_t parked = row.exe == Exe::Inside ? 1 : 0;
  switch (row.result) {
    case InsideCase::Result::Removed:
      EXPECT_EQ(outcome.out, completed);
      EXPECT_EQ(outcome.err, "");
      expectUnregistered();
      break;
    case InsideCase::Result::Declined:
      EXPECT_EQ(outcome.out, declinedRun());
      EXPECT_EQ(outcome.err, "");
      expected = before;
      parked = 0;
      expectStillRegistered();
      break;
    case InsideCase::Result::HeldFileNamed:
      // The held file is the failure named; the uninstaller is back in place.
      EXPECT_EQ(outcome.out, completed);
      expectOneRemovalWarning(outcome.err, {held});
      for (std::wstring path = held; path.size() >= profile.installDir.size();
           path = parentOf(path)) {
        expected.insert(relative(path) + (path == held ? L"" : L"\\"));
      }
      expected.insert(relative(copy));
      parked = 0;
      expectUnregistered();
      break;
    case InsideCase::Result::OwnFileNamed:
      // As before the uninstaller could step aside: its own file is named.
      EXPECT_EQ(outcome.out, completed);
      expectOneRemovalWarning(outcome.err, {copy});
      expected.insert(relative(profile.installDir) + L"\\");
      expected.insert(relative(copy));
      parked = 0;
      expectUnregistered();
      break;
  }
  Tree actual = snapshot();
  EXPECT_EQ(takeParked(actual, before), parked) << "files parked in the temp folder";
  EXPECT_EQ(actual, expected) << "left behind:\n"
                              << describe(actual) << "expected:\n"
                              << describe(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, FromInside,
    ::testing::Values(
        // The quiet uninstall string: nothing of the folder stays; the
        // uninstaller's file waits in the temp folder for the next run.
        InsideCase{.name = "Headless",
                   .exe = Exe::Inside,
                   .workingDirectory = nullptr,
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = nullptr,
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::Removed},
        // Settings' uninstall: asked, answered y.
        InsideCase{.name = "InteractiveYes",
                   .exe = Exe::Inside,
                   .workingDirectory = nullptr,
                   .arguments = {},
                   .input = "y\n",
                   .held = nullptr,
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::Removed},
        // Answered n: nothing moves, nothing changes, the temp folder included.
        InsideCase{.name = "InteractiveNo",
                   .exe = Exe::Inside,
                   .workingDirectory = L"\\resources",
                   .arguments = {},
                   .input = "n\n",
                   .held = nullptr,
                   .leftovers = {L"nuvra-uninstall-7-0.tmp"},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::Declined},
        // A console that typed "cd resources" first, the uninstaller inside.
        InsideCase{.name = "WorkingDirectoryInsideExeInside",
                   .exe = Exe::Inside,
                   .workingDirectory = L"\\resources",
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = nullptr,
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::Removed},
        // The same console, the uninstaller started from elsewhere.
        InsideCase{.name = "WorkingDirectoryInsideExeOutside",
                   .exe = Exe::Outside,
                   .workingDirectory = L"",
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = nullptr,
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::Removed},
        // A library still in use: it is the failure named, and uninstall.exe
        // is back where it was, to be run again.
        InsideCase{.name = "HeldFile",
                   .exe = Exe::Inside,
                   .workingDirectory = nullptr,
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = L"bin\\lib.dll",
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = false,
                   .result = InsideCase::Result::HeldFileNamed},
        // What earlier runs parked goes, except a file still in use;
        // someone else's file stays.
        InsideCase{.name = "SweepsEarlierRuns",
                   .exe = Exe::Inside,
                   .workingDirectory = nullptr,
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = nullptr,
                   .leftovers = {L"nuvra-uninstall-7-0.tmp", L"nuvra-uninstall-8-3.tmp"},
                   .heldLeftovers = {L"nuvra-uninstall-9-0.tmp"},
                   .noTemp = false,
                   .result = InsideCase::Result::Removed},
        // No temp folder to step aside into: the run is what it always was.
        InsideCase{.name = "NoTempFolder",
                   .exe = Exe::Inside,
                   .workingDirectory = nullptr,
                   .arguments = {L"-headless"},
                   .input = std::nullopt,
                   .held = nullptr,
                   .leftovers = {},
                   .heldLeftovers = {},
                   .noTemp = true,
                   .result = InsideCase::Result::OwnFileNamed}),
    RowName());

// ---------------------------------------------------------------------------
// Finding and starting the registry tool.

// CmdCallingReg: a command script that notes its arguments and hands them
// on to the real reg, as a wrapper a company might put on PATH.
enum class Plant { None, Exe, Com, Bat, Cmd, CmdCallingReg };
enum class PlantAt { WorkingDirectory, RelativeFolder, ToolsFolder, AmpersandFolder };

struct RegToolCase {
  const char* name;
  // PATH from: {sys} the system folder, {win} the Windows folder, {tools} an
  // absolute folder of our own, {amp} one named R&D, {empty} an empty
  // absolute folder.
  const wchar_t* path;
  Plant plant;
  PlantAt at;
  bool keyRemoved;  // the real reg ran
  bool plantedRan;  // the planted reg ran
};

class RegistryTool : public UninstallerTest, public ::testing::WithParamInterface<RegToolCase> {};

std::wstring expandPath(std::wstring text,
                        const std::vector<std::pair<std::wstring, std::wstring>>& values) {
  for (const auto& [name, value] : values) {
    for (std::size_t at = text.find(name); at != std::wstring::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

TEST_P(RegistryTool, IsFoundOnlyThroughAbsolutePathEntries) {
  const RegToolCase& row = GetParam();
  const Profile profile = makeProfile();
  const std::wstring tools = root_ + L"\\tools";
  const std::wstring empty = root_ + L"\\empty";
  const std::wstring ampersand = root_ + L"\\R&D";
  makeDirectories(tools);
  makeDirectories(ampersand);
  makeDirectories(empty);
  makeDirectories(workingDirectory_ + L"\\bin");

  std::wstring plantedIn;
  switch (row.at) {
    case PlantAt::WorkingDirectory:
      plantedIn = workingDirectory_;
      break;
    case PlantAt::RelativeFolder:
      plantedIn = workingDirectory_ + L"\\bin";
      break;
    case PlantAt::ToolsFolder:
      plantedIn = tools;
      break;
    case PlantAt::AmpersandFolder:
      plantedIn = ampersand;
      break;
  }
  const std::wstring fakeReg = ownDirectory() + L"\\fake_reg.exe";
  // A batch file notes its arguments beside itself, like fake_reg.exe.
  const std::string batch = "@echo %*> \"%~dp0reg-ran.txt\"\r\n@exit /b 1\r\n";
  switch (row.plant) {
    case Plant::None:
      break;
    case Plant::Exe:
    case Plant::Com: {
      const std::wstring name = row.plant == Plant::Exe ? L"\\reg.exe" : L"\\reg.com";
      ASSERT_TRUE(CopyFileW(fakeReg.c_str(), (plantedIn + name).c_str(), FALSE))
          << lastError(L"CopyFileW " + fakeReg);
      break;
    }
    case Plant::Bat:
      writeFile(plantedIn + L"\\reg.bat", batch);
      break;
    case Plant::Cmd:
      writeFile(plantedIn + L"\\reg.cmd", batch);
      break;
    case Plant::CmdCallingReg:
      writeFile(plantedIn + L"\\reg.cmd",
                "@echo %*> \"%~dp0reg-ran.txt\"\r\n@\"%SystemRoot%\\system32\\reg.exe\" %*\r\n");
      break;
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  std::wstring windows = launch.environment[L"SystemRoot"];
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
  launch.environment[L"PATH"] = expandPath(row.path, {{L"{sys}", system},
                                                      {L"{win}", windows},
                                                      {L"{tools}", tools},
                                                      {L"{amp}", ampersand},
                                                      {L"{empty}", empty}});
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  // Whatever happens with the tool, the run says the same.
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(outcome.out, completedRun(profile.installDir));
  EXPECT_EQ(outcome.err, "");
  const std::wstring marker = plantedIn + L"\\reg-ran.txt";
  Tree expected = withoutProduct(before, profile.installDir, profile);
  if (row.plantedRan) {
    expected.insert(relative(marker));
    const auto report = readFile(marker);
    ASSERT_TRUE(report.has_value()) << "the planted reg did not run";
    if (row.plant == Plant::Exe || row.plant == Plant::Com) {
      // Exactly these three arguments, and all standard streams on the null
      // device: none of the tool's words can reach the user.
      EXPECT_EQ(*report,
                "delete\nHKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra\n"
                "/f\nstdin=char stdout=char stderr=char\n");
    } else {
      EXPECT_TRUE(report->starts_with(
          "delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra /f"))
          << *report;
    }
  } else {
    EXPECT_FALSE(exists(marker)) << "the planted reg was started: " << utf8(marker);
  }
  expectTree(expected);
  if (row.keyRemoved) {
    expectUnregistered();
  } else {
    expectStillRegistered();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, RegistryTool,
    ::testing::Values(
        // reg is nowhere on PATH: the registration stays, the rest goes, no word about it.
        RegToolCase{"NotOnPath", L"{empty}", Plant::None, PlantAt::WorkingDirectory, false, false},
        // A reg.exe in the working directory is not run, even with no other reg anywhere.
        RegToolCase{"ExeInWorkingDirectory", L"{empty};{win}", Plant::Exe,
                    PlantAt::WorkingDirectory, false, false},
        // Nor a .com...
        RegToolCase{"ComInWorkingDirectory", L"{empty};{win}", Plant::Com,
                    PlantAt::WorkingDirectory, false, false},
        // ...nor a batch file...
        RegToolCase{"BatInWorkingDirectory", L"{empty};{win}", Plant::Bat,
                    PlantAt::WorkingDirectory, false, false},
        // ...nor a command script.
        RegToolCase{"CmdInWorkingDirectory", L"{empty};{win}", Plant::Cmd,
                    PlantAt::WorkingDirectory, false, false},
        // With the real reg on PATH, that one runs and the planted one does not.
        RegToolCase{"ExeInWorkingDirectoryAndSystemOnPath", L"{sys};{win}", Plant::Exe,
                    PlantAt::WorkingDirectory, true, false},
        // "." on PATH means the working directory: still not run.
        RegToolCase{"DotOnPath", L".;{win}", Plant::Exe, PlantAt::WorkingDirectory, false, false},
        // A relative PATH entry is relative to the working directory: not run.
        RegToolCase{"RelativeFolderOnPath", L"bin;{win}", Plant::Exe, PlantAt::RelativeFolder,
                    false, false},
        // An absolute PATH entry is trusted: the planted reg.exe runs, with the
        // exact arguments, and its failure changes nothing.
        RegToolCase{"ExeOnAbsolutePath", L"{tools};{sys}", Plant::Exe, PlantAt::ToolsFolder, false,
                    true},
        // .COM comes first in PATHEXT and is found the same way (so the
        // .com row above is a real test).
        RegToolCase{"ComOnAbsolutePath", L"{tools};{sys}", Plant::Com, PlantAt::ToolsFolder, false,
                    true},
        // PATHEXT finds a batch file the same way.
        RegToolCase{"BatOnAbsolutePath", L"{empty};{tools}", Plant::Bat, PlantAt::ToolsFolder,
                    false, true},
        // A command script runs through cmd.exe, which would split its path
        // at the & of R&D if it were not quoted: it runs, and the real reg
        // it calls deletes the key.
        RegToolCase{"CmdInFolderWithAmpersand", L"{amp};{sys}", Plant::CmdCallingReg,
                    PlantAt::AmpersandFolder, true, true}),
    RowName());

}  // namespace

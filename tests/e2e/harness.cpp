/*
 * Drives a Windows uninstaller from the outside and checks what it says and leaves behind. A
 * fixture builds a scratch folder tree and HKEY_CURRENT_USER keys in SetUp, makeProfile adds a
 * user's files, and launchFor describes a start with its own environment and working folder. run()
 * turns that description into a child process and returns its output, exit status and unread
 * input. expectVerdict() then compares this with a verdict, a fresh listing of the scratch folder
 * and the registry. The expected remainder is worked out from a snapshot, so that has to be taken
 * after the files are made and before the run.
 */
#include "harness.h"

// After windows.h, which they need.
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <thread>

#include "program_search.h"
#include "text.h"
#include "win32_support.h"

namespace nuvra::e2e {
namespace {

// FormatMessageW allocates the buffer itself, which is why LocalFree has to give it back; after a
// failure the pointer is still null and LocalFree ignores it. A code the system has no text for
// comes out as, say, "error 12345". The line break that system messages end in is cut off so that
// the text fits inside a line.
std::wstring systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // No insert arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS is needed: without it a
  // message holding %1 would look for one.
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

// Calls visit(name, isDirectory, isLink) with the bare name of what lies directly in the folder. A
// folder that cannot be listed or does not exist looks the same as an empty one: no visit and no
// error.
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
    // Both would lead the recursive visitors back to this folder or above it.
    if (name != L"." && name != L"..") {
      // A listing gives a reparse point's tag in dwReserved0.
      const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        IsReparseTagNameSurrogate(data.dwReserved0) != 0;
      visit(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, link);
    }
  } while (FindNextFileW(found, &data));
  FindClose(found);
}

// Adds what lies below root/relative to the tree, with paths relative to root. Folders get a
// trailing backslash, so an empty one still shows up and differs from a file of the same name: for
// a\b.txt under root the tree holds "a\" and "a\b.txt".
void collect(const std::wstring& root, const std::wstring& relative, Tree& tree) {
  forEachEntry(relative.empty() ? root : root + L"\\" + relative,
               [&](const std::wstring& name, bool isDirectory, bool isLink) {
                 const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
                 if (isDirectory) {
                   tree.insert(path + L"\\");
                   // A link to a folder is listed but not entered; its target may lie outside root
                   // or lead back into it, and the walk would not end.
                   if (!isLink) {
                     collect(root, path, tree);
                   }
                 } else {
                   tree.insert(path);
                 }
               });
}

// Makes a path absolute against the current folder. extended() depends on this, since behind its
// prefix Windows no longer resolves relative parts or forward slashes. 32768 characters is the
// longest path Windows handles, terminator included; the returned size leaves the terminator out
// and is 0 on failure, which gives an empty string.
std::wstring fullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD size =
      GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(size);
  return full;
}

// Lays the variables out as CreateProcessW wants them: null-terminated name=value strings one
// after the other, then one more null. A=1 and B=2 become "A=1", null, "B=2", null, null.
std::wstring environmentBlock(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) {
    block += name;
    block += L'=';
    block += value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  // With no variables the loop adds no null, and a block of wide characters still has to end in
  // two of them.
  if (environment.empty()) {
    block.push_back(L'\0');
  }
  return block;
}

// char16_t and wchar_t are both 16 bits wide on Windows, so copying unit by unit loses nothing,
// not even a lone surrogate.
std::wstring wideFromWtf8(std::string_view wtf8) {
  const std::u16string utf16 = utf16FromWtf8(wtf8);
  return {utf16.begin(), utf16.end()};
}

// The child's command line, built by the program's own rules, which
// CommandLineToArgvW and the C runtime undo exactly: argv[0] always in
// double quotes, which they strip, so the usage text still names the program
// as given; each argument quoted where it needs to be. The texts go through
// WTF-8, so any UTF-16, unpaired surrogates included, arrives as it was. A
// raw command line is taken as it stands.
std::wstring commandLineFor(const Launch& launch) {
  // An empty raw line counts as not given; when there is one, argv0 and the arguments are ignored.
  if (!launch.rawCommandLine.empty()) {
    return launch.rawCommandLine;
  }
  std::vector<std::string> argv{wtf8FromWide(launch.argv0)};
  for (const auto& argument : launch.arguments) {
    argv.push_back(wtf8FromWide(argument));
  }
  return wideFromWtf8(buildCommandLine(argv));
}

// Reads to the end of a pipe or a file. A pipe ends when ReadFile fails because the last write
// handle is closed, a file when a read succeeds with 0 bytes; the loop condition covers both. On a
// pipe this blocks for as long as somebody still holds a write end.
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

}  // namespace

// ---------------------------------------------------------------------------
// Text

std::string lastError(std::wstring_view what) {
  // Taken before anything else, because the conversions and FormatMessageW below may replace the
  // thread's last error. The result reads like "CreateFileW C:\x: Access is denied. (5)".
  const DWORD code = GetLastError();
  return utf8(what) + ": " + utf8(systemMessage(code)) + " (" + std::to_string(code) + ")";
}

std::string systemMessageOf(DWORD code) { return utf8(systemMessage(code)); }

std::wstring withForwardSlashes(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return path;
}

// ---------------------------------------------------------------------------
// Files and folders

std::wstring extended(const std::wstring& path) { return L"\\\\?\\" + path; }

// C:\a\b gives C:\a. A path without a backslash comes back whole, as find_last_of then returns
// npos.
std::wstring parentOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// Creates a folder and its missing parents. The search starts at index 3, past "C:\", so C:\a\b\c
// creates C:\a, then C:\a\b in the loop, and the full path after it. The path has to be absolute,
// because extended() is put in front of it.
void makeDirectories(const std::wstring& path) {
  // Each level from the one below the drive root down.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    // The result is ignored: usually the level is there already, and a real failure shows up in
    // the checked call for the last level.
    CreateDirectoryW(extended(path.substr(0, at)).c_str(), nullptr);
  }
  if (!CreateDirectoryW(extended(path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    ADD_FAILURE() << lastError(L"CreateDirectoryW " + path);
  }
}

// Makes the parent folders as needed and replaces a file that is already there. A failed ASSERT
// leaves only this function, so the caller goes on with the test marked as failed.
void writeFile(const std::wstring& path, std::string_view bytes) {
  makeDirectories(parentOf(path));
  Handle file(CreateFileW(extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid()) << lastError(L"CreateFileW " + path);
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

// No value means the file could not be opened, be it missing or held by someone whose sharing
// rules this open out; an empty file gives an empty string. As others may only read meanwhile, a
// file still open for writing cannot be read here.
std::optional<std::string> readFile(const std::wstring& path) {
  Handle file(CreateFileW(extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    return std::nullopt;
  }
  return drain(file.get());
}

// True for files and folders alike, and for a link even when its target is gone, as the attributes
// asked for are the link's own. Any failure to read them counts as absent.
bool exists(const std::wstring& path) {
  return GetFileAttributesW(extended(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Adds to the attributes already set, since SetFileAttributesW replaces the whole set.
void addAttributes(const std::wstring& path, DWORD attributes) {
  const DWORD now = GetFileAttributesW(extended(path).c_str());
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES) << lastError(L"GetFileAttributesW " + path);
  ASSERT_TRUE(SetFileAttributesW(extended(path).c_str(), now | attributes))
      << lastError(L"SetFileAttributesW " + path);
}

// The command line is a mutable reference because CreateProcessW may write into its buffer.
// Handles are inherited, which hands the child every inheritable handle of this process, so
// callers first take the flag off the ends they keep. On false the reason is still in GetLastError
// for the caller's message.
bool startProcess(const std::wstring& program, std::wstring& commandLine, DWORD flags,
                  void* environment, const wchar_t* directory, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& process) {
  // Wine now and then fails to create a process with ERROR_INTERNAL_ERROR
  // (1359) when the machine is loaded; nothing has run then, so the start is
  // simply tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                       environment, directory, &startup, &process) != 0) {
      return true;
    }
    // Any other error would come back on a second try as well, and returning at once keeps it as
    // the last error.
    if (GetLastError() != ERROR_INTERNAL_ERROR) {
      return false;
    }
  }
  return false;
}

// Deletes from the leaves up, since RemoveDirectoryW takes away only empty folders. Failures are
// passed over, and a path that does not exist is fine: nothing is listed and the last call simply
// fails. SetUp relies on that when it clears a root that is normally not there.
void removeTree(const std::wstring& path) {
  forEachEntry(path, [&](const std::wstring& name, bool isDirectory, bool isLink) {
    const std::wstring child = path + L"\\" + name;
    if (isLink) {
      // Both take the link away and leave what it leads to alone.
      if (isDirectory) {
        RemoveDirectoryW(extended(child).c_str());
      } else {
        DeleteFileW(extended(child).c_str());
      }
      return;
    }
    // A read-only attribute, which addAttributes may have set, would make the deletion fail.
    SetFileAttributesW(extended(child).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (isDirectory) {
      removeTree(child);
    } else {
      DeleteFileW(extended(child).c_str());
    }
  });
  RemoveDirectoryW(extended(path).c_str());
}

// Builds a path of at least the given length without creating anything. Each step adds 47
// characters, so a base of 50 with a length of 280 takes five steps and ends at 285. A base that
// is long enough already comes back unchanged.
std::wstring deepPath(std::wstring base, std::size_t length) {
  while (base.size() < length) {
    base += L"\\a-rather-long-folder-name-to-get-past-max-path";
  }
  return base;
}

Tree listTree(const std::wstring& root) {
  Tree tree;
  collect(root, L"", tree);
  return tree;
}

std::string describe(const Tree& tree) {
  std::string text;
  for (const auto& entry : tree) {
    text += "  " + utf8(entry) + "\n";
  }
  return text;
}

// Takes the uninstaller's parked files out of the tree and returns how many there were, so that
// the caller can compare the rest exactly. Both temp and the entries are relative to the listed
// root, as in Temp\nuvra-uninstall-1.tmp. Files already in before stay in the tree and are not
// counted. A folder with such a name ends in a backslash and so does not match ".tmp".
std::size_t takeParked(Tree& tree, const std::wstring& temp, const Tree& before) {
  const std::wstring prefix = temp + L"\\nuvra-uninstall-";
  std::size_t parked = 0;
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->starts_with(prefix) && it->ends_with(L".tmp") && !before.contains(*it)) {
      // erase returns the entry after the one removed; the old iterator is no longer valid, so
      // this branch must not advance it.
      it = tree.erase(it);
      ++parked;
    } else {
      ++it;
    }
  }
  return parked;
}

// ---------------------------------------------------------------------------
// Links

namespace {

// The start of a mount point's reparse data (REPARSE_DATA_BUFFER, which only
// the driver kit's headers declare); the two names follow it. Offsets and
// lengths are in bytes from the first name, without the terminating nulls.
struct MountPointHeader {
  DWORD tag;
  WORD dataLength;  // everything after `reserved`
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};
// dataLength counts from behind reserved, so besides the names it includes the four WORD fields:
// 16 bytes of header minus the offset 8 leaves 8.
constexpr std::size_t kMountPointFields =
    sizeof(MountPointHeader) - offsetof(MountPointHeader, substituteOffset);

// A junction is an empty folder carrying a mount point that names its target
// twice: as the object manager resolves it (\??\C:\...) and as it is shown.
// Setting it needs write access to the folder, not a privilege.
std::optional<std::string> makeJunction(const std::wstring& link, const std::wstring& target) {
  // The link must not exist yet, while its parent folder must.
  if (!CreateDirectoryW(extended(link).c_str(), nullptr)) {
    return lastError(L"CreateDirectoryW " + link);
  }
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and the other flag makes the handle stand
  // for the folder itself instead of anything it might lead to.
  const Handle folder(CreateFileW(extended(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  if (!folder.valid()) {
    return lastError(L"CreateFileW " + link);
  }
  const std::wstring substitute = L"\\??\\" + target;
  const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
  const std::size_t printBytes = target.size() * sizeof(wchar_t);
  // Both names carry a terminating null that their lengths leave out. For the target C:\t the
  // names take 16 and 8 bytes, so namesBytes is 16 + 8 + 4 = 28, dataLength 36, printOffset 18 and
  // the whole buffer 44.
  const std::size_t namesBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
  // Has to come before the header is filled in: the limit is 16 KB, so what passes also fits the
  // WORD fields it is cast to.
  if (sizeof(MountPointHeader) + namesBytes > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    return "the junction's target is too long: " + utf8(target);
  }
  const MountPointHeader header{
      .tag = IO_REPARSE_TAG_MOUNT_POINT,
      .dataLength = static_cast<WORD>(kMountPointFields + namesBytes),
      .reserved = 0,
      .substituteOffset = 0,
      .substituteLength = static_cast<WORD>(substituteBytes),
      .printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t)),
      .printLength = static_cast<WORD>(printBytes),
  };
  // Filled with zeros, so the two terminating nulls are in place and only the text needs copying.
  std::vector<char> buffer(sizeof header + namesBytes, '\0');
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + header.substituteOffset + sizeof header, substitute.c_str(),
              substituteBytes);
  std::memcpy(buffer.data() + header.printOffset + sizeof header, target.c_str(), printBytes);
  DWORD returned = 0;
  // Until this succeeds the link is a plain empty folder, and it stays behind as one if the call
  // fails.
  if (!DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    return lastError(L"FSCTL_SET_REPARSE_POINT " + link);
  }
  return std::nullopt;
}

// An administrator's token holds the right to make symbolic links, switched
// off. Switching it on costs nothing where CreateSymbolicLinkW would do so
// itself, and changes nothing where the token lacks it (unprivileged creation
// in developer mode needs no right).
void enableSymbolicLinkRight() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
    return;
  }
  const Handle owned(token);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, SE_CREATE_SYMBOLIC_LINK_NAME,
                            &privileges.Privileges[0].Luid)) {
    // The result is not looked at, since the call reports success even when the token lacks the
    // right; whether a link can be made is left to CreateSymbolicLinkW to tell.
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
}

// The target is passed on without the extended prefix because the link stores it as text, just as
// given.
std::optional<std::string> makeSymbolicLink(const std::wstring& link, const std::wstring& target,
                                            DWORD flags) {
  enableSymbolicLinkRight();
  if (CreateSymbolicLinkW(extended(link).c_str(), target.c_str(),
                          flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return std::nullopt;
  }
  // Windows before 10 1703 does not know the unprivileged flag and refuses
  // the whole call for it.
  if (GetLastError() == ERROR_INVALID_PARAMETER &&
      CreateSymbolicLinkW(extended(link).c_str(), target.c_str(), flags)) {
    return std::nullopt;
  }
  // Names the error of whichever call came last: the first one, or the second if the flag had to
  // be dropped.
  return lastError(L"CreateSymbolicLinkW " + link);
}

// The attributes and reparse tag of `path` itself: opened without following
// it, even when it is a link.
std::optional<FILE_ATTRIBUTE_TAG_INFO> tagInfoOf(const std::wstring& path) {
  // Asking for attributes only, and sharing everything, lets this open succeed while someone else
  // has the file open.
  const Handle handle(
      CreateFileW(extended(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!handle.valid() ||
      !GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  return info;
}

// Being a reparse point is not enough, as files kept in cloud storage can be one too; the tag has
// to say that it stands for another name. forEachEntry applies the same test, so what passes here
// is also what listings do not enter and removeTree does not follow.
bool isLink(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(info.ReparseTag) != 0;
}

}  // namespace

// Returns no value on success and otherwise a text saying what went wrong, without failing the
// test itself. Link kinds that the machine or account does not allow therefore stay the caller's
// decision.
std::optional<std::string> makeLink(LinkKind kind, const std::wstring& link,
                                    const std::wstring& target) {
  std::optional<std::string> failed;
  switch (kind) {
    case LinkKind::Junction:
      failed = makeJunction(link, target);
      break;
    case LinkKind::DirectorySymlink:
      failed = makeSymbolicLink(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY);
      break;
    case LinkKind::FileSymlink:
      failed = makeSymbolicLink(link, target, 0);
      break;
  }
  if (failed) {
    return failed;
  }
  // A call that reports success may still have made nothing (Wine's
  // CreateSymbolicLinkW) or something else than a link.
  const std::optional<FILE_ATTRIBUTE_TAG_INFO> made = tagInfoOf(link);
  if (!made) {
    return lastError(L"opening the link just made, " + link);
  }
  if (!isLink(*made)) {
    return utf8(link) + " came out as a plain " +
           ((made->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "folder" : "file") +
           ", not a link";
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Registry

void setString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  // Creates the key along with any missing parents, or opens it if it is there.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
      ERROR_SUCCESS);
  // The registry wants the size in bytes with the terminating null: "Nuvra" is 6 characters, so
  // 12.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  // EXPECT instead of ASSERT, so that a failure still reaches RegCloseKey.
  EXPECT_EQ(
      RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
      ERROR_SUCCESS);
  RegCloseKey(handle);
}

// No value can mean that the key or the name is missing, that it is not a REG_SZ, or that it does
// not fit 512 characters with its null. RegGetValueW adds a missing terminator, which makes it
// sound to build the string from the bare buffer.
std::optional<std::wstring> getString(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[512];
  auto size = static_cast<DWORD>(sizeof buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// Opens the key without creating it, unlike setString, so looking leaves the registry as it was.
bool keyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(handle);
  return true;
}

// Takes the subkeys along. A missing key is not an error here, which lets SetUp call this before
// there is anything to delete.
void deleteKey(const wchar_t* key) { RegDeleteTreeW(HKEY_CURRENT_USER, key); }

// ---------------------------------------------------------------------------
// Starting the uninstaller

const std::wstring& uninstallerPath() {
  // Worked out on the first call and kept for the life of the process. It reads the process's own
  // command line, where GoogleTest's options are still present, so these have to be skipped. Of
  // the remaining arguments the last one wins.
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
    // An empty path must stay empty, because SetUp recognises a missing argument by it.
    return given.empty() ? given : fullPath(given);
  }();
  return path;
}

std::wstring ownDirectory() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return parentOf(self);
}

std::wstring windowsDirectory() {
  std::wstring windows(MAX_PATH, L'\0');
  windows.resize(GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size())));
  return windows;
}

std::wstring systemDirectory() {
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
  return system;
}

// Orders names by their code units with case ignored and without regard to the locale. "Path" and
// "PATH" are neither less than the other, so a container sorted by this treats them as one name,
// as Windows does with environment variables.
bool NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// Runs one child to its end. The order matters: pipes first, then the input, the start, closing
// our copies of the child's handles, reading, waiting, and the exit status last. If a pipe or the
// process cannot be made, the test is marked as failed and the outcome comes back as it was
// initialised.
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
  // Both ends were made inheritable; taking the flag off keeps the child from getting a read end
  // of its own output.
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
    // Neither end is inheritable: a child holding a copy of the write end would keep its own input
    // open and never see the end. The text has to fit the 65536 bytes of buffer, as nobody reads
    // while it is written.
    if (!CreatePipe(&inRead, &inWrite, nullptr, 65536)) {
      ADD_FAILURE() << lastError(L"CreatePipe");
      return outcome;
    }
    inputKept = Handle(inRead);
    // Closes at the end of this block, before the child starts.
    Handle writer(inWrite);
    DWORD written = 0;
    if (!launch.input->empty()) {
      WriteFile(writer.get(), launch.input->data(), static_cast<DWORD>(launch.input->size()),
                &written, nullptr);
    }
    HANDLE duplicate = nullptr;
    // The child gets an inheritable duplicate of the read end while the original stays here. Both
    // stand for the same pipe, so what the child reads is gone from our end too.
    DuplicateHandle(GetCurrentProcess(), inRead, GetCurrentProcess(), &duplicate, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    inputChild = Handle(duplicate);
  } else {
    // Without input the child reads from NUL and meets the end at once, instead of waiting on the
    // console of whoever runs the tests.
    inputChild = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, 0, nullptr));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputChild.get();
  startup.hStdOutput = outChild.get();
  startup.hStdError = errChild.get();

  std::wstring commandLine = commandLineFor(launch);
  std::wstring block = environmentBlock(launch.environment);

  PROCESS_INFORMATION process{};
  // The file to run is named separately from the command line, so argv0 can be any text without
  // changing which program starts.
  const std::wstring& program = launch.program.empty() ? uninstallerPath() : launch.program;
  if (!startProcess(program, commandLine, CREATE_UNICODE_ENVIRONMENT | launch.console, block.data(),
                    launch.workingDirectory.c_str(), startup, process)) {
    ADD_FAILURE() << lastError(L"CreateProcessW " + program);
    return outcome;
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);
  // Only the child may hold the write ends now, so the reads end with it.
  outChild.reset();
  errChild.reset();
  inputChild.reset();

  // Both pipes have to be read at the same time: a child that fills one while we wait for the
  // other would block, and so would we. The threads write to different fields, which are not read
  // before the joins.
  std::thread errThread([&] { outcome.err = drain(errReader.get()); });
  std::thread outThread([&] { outcome.out = drain(outReader.get()); });
  // Asks endWhen about once a millisecond on this thread, until it says yes, the child ends by
  // itself or the guard time is up. terminated becomes true only when the kill went through, so a
  // child that finished first is told apart.
  if (launch.endWhen) {
    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(child.get(), 1) == WAIT_TIMEOUT &&
           GetTickCount64() - start < kHangGuardMs) {
      if (launch.endWhen()) {
        outcome.terminated = TerminateProcess(child.get(), 1) != 0;
        break;
      }
    }
  }
  // Reached on every path, after a kill by endWhen too, since TerminateProcess returns before the
  // process is gone. Waiting again after the kill below makes sure the exit status read later is
  // final.
  if (WaitForSingleObject(child.get(), kHangGuardMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 99);
    WaitForSingleObject(child.get(), INFINITE);
    ADD_FAILURE() << "uninstall.exe did not end; killed";
  }
  // The readers finish when the last holder of the write ends is gone, and that includes any
  // process the child started with them.
  outThread.join();
  errThread.join();
  GetExitCodeProcess(child.get(), &outcome.status);

  // If the child took 4 of 7 bytes, 3 are left to count. When nothing is left the pipe is broken,
  // as its write end is closed; the call then fails and unreadInput keeps its initial value.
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

// Differs from completedRun by the question alone, which a headless run does not ask.
std::string acceptedRun(const std::wstring& installDir) {
  return std::string(kStarting) + std::string(kQuestion) + removing(installDir) +
         std::string(kDone);
}

std::string declinedRun() {
  return std::string(kStarting) + std::string(kQuestion) + std::string(kCancelled);
}

// Checks that err is a single line of the form prefix, "remove ", path, ": ", reason, and returns
// the reason. The candidates are tried in order. The ": " after the path keeps C:\a from matching
// a warning about C:\a\b. If none fits, the test fails and the result is empty.
std::string expectOneRemovalWarning(const std::string& err,
                                    const std::vector<std::wstring>& candidates) {
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  const std::string prefix = std::string(kWarningPrefix) + "remove ";
  for (const auto& candidate : candidates) {
    const std::string named = prefix + utf8(candidate) + ": ";
    if (err.starts_with(named) && err.ends_with("\n")) {
      // The 1 taken off is the final line feed: 60 bytes with a named part of 40 leave a reason of
      // 19.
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
// The fixture

void createInstallTree(const std::wstring& installDir) {
  // writeFile creates the folders on the way, so only the empty logs folder has to be made by
  // itself. The tree mixes nested folders, an empty one and a file larger than 64 KB.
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

// Replaces {name} by the value stored for it: with root as C:\t, "{root}\x" becomes C:\t\x.
// Inserted values are not searched again, because the scan goes on in the original text. An
// unknown name or a missing closing brace fails the test and returns what was built so far.
std::wstring Places::operator()(std::wstring_view text) const {
  std::wstring path;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(L'{', at);
    // Without another brace open is npos; the count is then huge and substr cuts it down to the
    // rest of the text.
    path += text.substr(at, open - at);
    if (open == std::wstring_view::npos) {
      break;
    }
    const std::size_t close = text.find(L'}', open);
    const auto value = close == std::wstring_view::npos
                           ? values_.end()
                           : values_.find(text.substr(open + 1, close - open - 1));
    if (value == values_.end()) {
      ADD_FAILURE() << "no such placeholder in " << utf8(text);
      return path;
    }
    path += value->second;
    at = close + 1;
  }
  return path;
}

void UninstallerTest::SetUp() {
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
  // program to start.
  ASSERT_FALSE(uninstallerPath().empty())
      << "usage: e2e_<suite> PATH\\TO\\uninstall.exe (the uninstaller to test)";
  ASSERT_TRUE(exists(uninstallerPath())) << utf8(uninstallerPath()) << " does not exist";

  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  // The long form: on Windows the temp path may come in 8.3 short names.
  std::wstring longTemp(32768, L'\0');
  const DWORD size =
      GetLongPathNameW(temp.c_str(), longTemp.data(), static_cast<DWORD>(longTemp.size()));
  // 0 means failure and a size not below the buffer means it did not fit; in both cases the path
  // stays as GetTempPathW gave it.
  if (size != 0 && size < longTemp.size()) {
    temp = longTemp.substr(0, size);
  }
  // GetTempPathW ends its path in a backslash and root_ adds one of its own; behind the extended
  // prefix a doubled one would not be tidied up.
  while (!temp.empty() && temp.back() == L'\\') {
    temp.pop_back();
  }
  // The process id keeps suites running side by side apart, the counter the tests within one:
  // nuvra-e2e-4711-1, then nuvra-e2e-4711-2. startAfresh gets a new folder in the same way.
  static int serial = 0;
  root_ = temp + L"\\nuvra-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++serial);
  // A process id can come round again, so an earlier run may have left a folder of this name.
  removeTree(root_);
  makeDirectories(root_);
  workingDirectory_ = root_ + L"\\cwd";
  makeDirectories(workingDirectory_);
  // The user's temp folder, where the uninstaller parks its own file, is
  // one of the test's: what is left there is checked like the rest.
  userTemp_ = root_ + L"\\Temp";
  makeDirectories(userTemp_);

  // Cleared first, because setString only adds or replaces: a QuietUninstallString left by an
  // interrupted run would otherwise survive into this test.
  deleteKey(kUninstallKey);
  setString(kUninstallKey, L"DisplayName", L"Nuvra");
  setString(kUninstallKey, L"UninstallString", L"uninstall.exe");
  setString(kDetailsKey, L"Channel", L"stable");
  setString(kSiblingKey, L"DisplayName", L"Nuvra Tools");
}

// Open handles go first, then the processes holding files get up to a minute each to end; until
// then their files could not be deleted and root_ would stay behind.
void UninstallerTest::TearDown() {
  heldOpen_.clear();
  for (const Handle& holder : holders_) {
    WaitForSingleObject(holder.get(), 60'000);
  }
  holders_.clear();
  removeTree(root_);
  deleteKey(kUninstallKey);
  deleteKey(kSiblingKey);
}

// Lets one test go through several cases, each in a new root. SetUp does not reset these two
// members, so it happens here. Paths and profiles from before the call are no longer valid.
void UninstallerTest::startAfresh() {
  TearDown();
  registeredInside_ = false;
  installedFrom_.clear();
  SetUp();
}

// Creates a user's home below root_ with the installed program, its two shortcuts and files the
// uninstaller must leave alone. Different names give independent profiles in the same root.
Profile UninstallerTest::makeProfile(const std::wstring& name) {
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

// The child's whole environment, with nothing taken over from the variables of the test process.
// The profile and temp variables lead into root_, while the system ones are the machine's own. For
// SystemDrive the first two characters are enough: C:\Windows gives C:.
Environment UninstallerTest::environmentFor(const Profile& profile) const {
  const std::wstring windows = windowsDirectory();
  const std::wstring system = systemDirectory();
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

Launch UninstallerTest::launchFor(const Profile& profile) const {
  Launch launch;
  launch.environment = environmentFor(profile);
  launch.workingDirectory = workingDirectory_;
  return launch;
}

Launch UninstallerTest::headlessLaunchOf(const Profile& profile,
                                         const std::wstring& program) const {
  Launch launch = launchFor(profile);
  launch.program = program;
  launch.argv0 = program;
  launch.arguments = {L"-headless"};
  return launch;
}

// Changes PATH in this launch only, not in the test process. The caller owns the returned object.
std::unique_ptr<StandInReg> UninstallerTest::standInRegFirst(Launch& launch, StandIn behaviour,
                                                             Hold hold) const {
  auto reg = std::make_unique<StandInReg>(root_ + L"\\tools", behaviour, hold);
  launch.environment[L"PATH"] = reg->first(launch.environment[L"PATH"]);
  return reg;
}

// The names that test texts may use in braces. {home/} is the home folder with forward slashes,
// and {long} is a path of at least 280 characters, past MAX_PATH; it is only named here, not
// created.
Places UninstallerTest::places(const Profile& profile) const {
  return Places({
      {L"root", root_},
      {L"cwd", workingDirectory_},
      {L"temp", userTemp_},
      {L"home", profile.home},
      {L"home/", withForwardSlashes(profile.home)},
      {L"install", profile.installDir},
      {L"desktop", parentOf(profile.desktopShortcut)},
      {L"programs", parentOf(profile.startMenuShortcut)},
      {L"long", deepPath(root_ + L"\\Data", 280)},
      {L"win", windowsDirectory()},
      {L"sys", systemDirectory()},
  });
}

// Turns an absolute path below root_ into the form used in a Tree; the 1 skips the separator. The
// path has to lie below root_: for root_ itself substr would throw.
std::wstring UninstallerTest::relative(const std::wstring& path) const {
  return path.substr(root_.size() + 1);
}

// What should be left after a complete uninstallation. The trailing backslash in folder matters:
// it matches the install folder's own entry and its contents, but not the neighbour nuvra-data.
Tree UninstallerTest::withoutProduct(const Tree& before, const std::wstring& installDir,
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

Tree UninstallerTest::snapshot() const { return listTree(root_); }

// before has to be a snapshot taken before this call, since the uninstaller runs in here.
void UninstallerTest::expectCompleteHeadlessRun(const Profile& profile, const Tree& before) const {
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};
  expectVerdict(run(launch), {.out = completedRun(profile.installDir),
                              .left = withoutProduct(before, profile.installDir, profile),
                              .registration = Registration::Removed});
}

// Uses EXPECT throughout, so that one run shows all its differences in output, files and registry
// together. With warningAbout given, stderr is checked by its form instead of being compared with
// err.
void UninstallerTest::expectVerdict(const Outcome& outcome, const Verdict& verdict) const {
  EXPECT_EQ(outcome.status, verdict.status);
  EXPECT_EQ(outcome.out, verdict.out);
  if (verdict.warningAbout.empty()) {
    EXPECT_EQ(outcome.err, verdict.err);
  } else {
    // One line: the first failure met, naming one of the given entries.
    const std::string reason = expectOneRemovalWarning(outcome.err, verdict.warningAbout);
    if (verdict.warningReason) {
      EXPECT_EQ(reason, *verdict.warningReason) << "the warning's reason";
    }
  }

  Tree left = snapshot();
  // The parked files are counted and taken out first, so verdict.left does not have to list them;
  // those already in the since snapshot are compared like any other entry.
  if (verdict.parked) {
    EXPECT_EQ(takeParked(left, relative(userTemp_), verdict.parked->since), verdict.parked->files)
        << "files parked in the temp folder";
  }
  EXPECT_EQ(left, verdict.left) << "left behind:\n"
                                << describe(left) << "expected:\n"
                                << describe(verdict.left);

  if (registeredInside_) {
    expectRegistrationKeepsItsPromise();
  }
  switch (verdict.registration) {
    case Registration::Removed:
      // The registration is gone, the neighbouring one untouched.
      EXPECT_FALSE(keyExists(kUninstallKey)) << "the uninstall key is still there";
      EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
      break;
    case Registration::Kept:
      EXPECT_EQ(getString(kUninstallKey, L"DisplayName"), std::wstring(L"Nuvra"));
      EXPECT_EQ(getString(kDetailsKey, L"Channel"), std::wstring(L"stable"));
      EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
      break;
  }
}

// Puts a copy of source into the install folder and registers it in quotes, which a path with
// spaces needs. From then on expectVerdict also checks that the registration can still be used, by
// comparing the registered file with source.
std::wstring UninstallerTest::installUninstallerInside(const Profile& profile,
                                                       const std::wstring& source) {
  std::wstring copy = profile.installDir + L"\\uninstall.exe";
  if (!CopyFileW(source.c_str(), copy.c_str(), FALSE)) {
    ADD_FAILURE() << lastError(L"CopyFileW " + copy);
  }
  setString(kUninstallKey, L"UninstallString", L"\"" + copy + L"\"");
  setString(kUninstallKey, L"QuietUninstallString", L"\"" + copy + L"\" -headless");
  registeredInside_ = true;
  installedFrom_ = source;
  return copy;
}

std::optional<std::wstring> UninstallerTest::registeredUninstaller() {
  const std::optional<std::wstring> command = getString(kUninstallKey, L"UninstallString");
  if (!command || command->size() <= 2 || !command->starts_with(L'"') ||
      !command->ends_with(L'"')) {
    return std::nullopt;
  }
  return command->substr(1, command->size() - 2);
}

// While the key exists, the user can still start the uninstaller from it, so the file it names has
// to be there, byte for byte the one copied. With the key gone there is nothing left to keep.
void UninstallerTest::expectRegistrationKeepsItsPromise() const {
  if (!keyExists(kUninstallKey)) {
    return;
  }
  const std::optional<std::wstring> named = registeredUninstaller();
  ASSERT_TRUE(named) << "the registration names no uninstaller";
  const std::optional<std::string> there = readFile(*named);
  // The first test is needed because two empty optionals compare equal: if neither file could be
  // read, the comparison alone would pass.
  EXPECT_TRUE(there &&
              there == readFile(installedFrom_.empty() ? uninstallerPath() : installedFrom_))
      << "the registration is there, and " << utf8(*named)
      << (there ? " is not the uninstaller, whole" : " is not there");
}

// The sharing mode decides what the uninstaller can do meanwhile. Without FILE_SHARE_DELETE the
// held path cannot be deleted, with it the deletion can be asked for; a holder that is none of the
// three named here shares nothing and shuts out other opens for reading too. The handle stays open
// until letGo or TearDown.
void UninstallerTest::holdOpen(const std::wstring& path, Holder holder) {
  DWORD sharing = 0;
  DWORD flags = 0;
  if (holder == Holder::Console) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    flags = FILE_FLAG_BACKUP_SEMANTICS;  // a folder opens only with this
  } else if (holder == Holder::Scanner) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (holder == Holder::Reader) {
    sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  Handle handle(CreateFileW(extended(path).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                            flags, nullptr));
  ASSERT_TRUE(handle.valid()) << lastError(L"CreateFileW " + path);
  heldOpen_.push_back(std::move(handle));
}

void UninstallerTest::letGo() { heldOpen_.clear(); }

// Has a separate process, hold_file.exe from the tests' own folder, hold the file, and returns
// once it reports that it does. The test can then go on while that process still has the file
// open.
void UninstallerTest::holdFor(const std::wstring& path, int milliseconds) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) << lastError(L"CreatePipe");
  const Handle reader(readEnd);
  Handle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  const std::wstring program = ownDirectory() + L"\\hold_file.exe";
  std::wstring commandLine =
      L"hold_file.exe \"" + extended(path) + L"\" " + std::to_wstring(milliseconds);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      startProcess(program, commandLine, CREATE_NO_WINDOW, nullptr, nullptr, startup, process))
      << lastError(L"CreateProcessW " + program);
  CloseHandle(process.hThread);
  // Kept so that TearDown can wait for the process before it deletes the folder.
  holders_.emplace_back(process.hProcess);
  // Has to happen before the read: with our copy of the write end open, a helper that ends without
  // a word would leave ReadFile waiting forever, whereas now the read fails.
  writer.reset();
  char said[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(reader.get(), said, 5, &got, nullptr) && got == 5)
      << "hold_file.exe could not hold " << utf8(path);
}

}  // namespace nuvra::e2e

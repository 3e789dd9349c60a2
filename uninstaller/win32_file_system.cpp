#include "win32_file_system.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "file_attributes.h"
#include "paths.h"
#include "win32_directory.h"
#include "win32_identity.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// GetFileAttributesW describes a reparse point itself, never its target: it
// does not open the file, it reads its directory entry. It does not give the
// reparse tag, so there any reparse point counts as a link, the careful
// reading for a caller that only asks whether something is a plain file or
// folder.
EntryInfo entryInfoFromAttributes(DWORD attributes) {
  return entryInfoOf(attributes, kReparseTagNameSurrogate);
}

// GetFullPathNameW with a buffer that grows to whatever the result needs, so a
// current directory beyond MAX_PATH works too.
std::optional<std::wstring> fullPathName(const std::wstring& path) {
  return queryText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

class Win32FileSystem final : public FileSystem {
 public:
  explicit Win32FileSystem(Disposition disposition)
      : context_(std::make_shared<DirectoryContext>(disposition)) {}

  // A relative path is resolved by asking Windows only for the base it is
  // relative to (the current directory, the current directory of another
  // drive for "D:x", or the current drive's root for "\x") and appending the
  // rest as written. GetFullPathNameW on the whole path would also rewrite the
  // elements: strip trailing dots and spaces, fold "..", turn "nul" into a
  // device, which would then address a different file than the one named.
  Result<std::string, SystemError> absolutePath(const std::string& path) override {
    if (isAbsolutePath(path)) {
      return path;
    }
    std::wstring wide = wideFromWtf8(path);
    std::wstring base;
    std::wstring rest;
    if (!wide.empty() && (wide[0] == L'\\' || wide[0] == L'/')) {
      base = L"\\";
      rest = wide.substr(1);
    } else if (wide.size() >= 2 && wide[1] == L':') {
      base = wide.substr(0, 2);
      rest = wide.substr(2);
    } else {
      base = L".";
      rest = std::move(wide);
    }
    std::optional<std::wstring> full = fullPathName(base);
    if (!full) {
      return lastSystemError();
    }
    if (!rest.empty()) {
      if (full->back() != L'\\' && full->back() != L'/') {
        full->push_back(L'\\');
      }
      full->append(rest);
    }
    return wtf8FromWide(*full);
  }

  Result<EntryInfo, SystemError> stat(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return EntryInfo{};
      }
      return systemError(code);
    }
    return entryInfoFromAttributes(attributes);
  }

  Result<OpenedEntry, SystemError> openEntry(const std::string& path, LinkAtEnd link,
                                             OpenFor use) override {
    const std::wstring wide = widePath(path);
    // BACKUP_SEMANTICS is what lets CreateFileW open a directory at all;
    // OPEN_REPARSE_POINT opens a link at the last element itself. Links
    // further up the path are followed, as in any path.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (link == LinkAtEnd::Open) {
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    UniqueHandle handle;
    ACCESS_MASK granted = 0;
    const DWORD error = openGranting(
        use == OpenFor::RemovalOfItself ? std::span<const ACCESS_MASK>(kWalkAccessSteps)
                                        : std::span<const ACCESS_MASK>(kFolderAccessSteps),
        [&](ACCESS_MASK access, UniqueHandle& opened) -> DWORD {
          opened = UniqueHandle(
              CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
          return opened.valid() ? ERROR_SUCCESS : lastFileSystemError().code;
        },
        handle, granted);
    if (error != ERROR_SUCCESS) {
      return systemError(error);
    }
    return openedEntry(std::move(handle), granted, context_);
  }

  Result<FileIdentity, SystemError> identity(const std::string& path, LinkAtEnd link) override {
    // BACKUP_SEMANTICS opens a folder as well as a file; OPEN_REPARSE_POINT
    // takes a link at the last element itself, so the identity is then
    // never that of whatever the link leads to.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                        (link == LinkAtEnd::Open ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
    const UniqueHandle handle(CreateFileW(widePath(path).c_str(), kIdentityAccess, kShareAll,
                                          nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
      return lastFileSystemError();
    }
    return identityOf(handle.get());
  }

  std::string longPathName(const std::string& path) override {
    if (!isAbsolutePath(path)) {
      return path;
    }
    const std::wstring wide = widePath(path);
    const std::optional<std::wstring> buffer = queryText(
        [&](wchar_t* out, DWORD size) { return GetLongPathNameW(wide.c_str(), out, size); });
    if (!buffer) {
      return path;  // it does not exist (yet), or cannot be read: as given
    }
    std::string longForm = wtf8FromWide(*buffer);
    // The \\?\ prefix came from widePath, not from the caller: take it off
    // again, so the path keeps the form it was given in.
    if (!path.starts_with("\\\\?\\") && longForm.starts_with("\\\\?\\")) {
      longForm =
          longForm.starts_with("\\\\?\\UNC\\") ? "\\\\" + longForm.substr(8) : longForm.substr(4);
    }
    return longForm;
  }

  std::optional<SystemError> setCurrentDirectory(const std::string& path) override {
    // The plain form: SetCurrentDirectoryW does not take every \\?\ path,
    // and the current directory is later shown to children as it was set.
    if (SetCurrentDirectoryW(wideFromWtf8(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<DirectoryContext> context_;
};

}  // namespace

std::unique_ptr<FileSystem> makeWin32FileSystem(Disposition disposition) {
  return std::make_unique<Win32FileSystem>(disposition);
}

}  // namespace nuvra

#include "win32_file_system.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "paths.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// GetFileAttributesW and the find functions describe a reparse point itself,
// never its target: they do not open the file, they read its directory entry.
// Any reparse point (junction, symbolic link, volume mount point, or a
// third-party tag) is therefore reported as a link, with the directory bit
// telling the remover whether RemoveDirectoryW or DeleteFileW takes the link
// away. This is what keeps the tree removal from ever descending into a link.
EntryInfo entryInfoFromAttributes(DWORD attributes) {
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  EntryInfo info;
  info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.type = directory ? EntryType::DirectoryLink : EntryType::FileLink;
  } else {
    info.type = directory ? EntryType::Directory : EntryType::File;
  }
  return info;
}

bool isDotOrDotDot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

class Win32DirectoryReader final : public DirectoryReader {
 public:
  // An enumeration with nothing in it.
  Win32DirectoryReader() = default;
  // An enumeration whose first entry FindFirstFileExW has already returned.
  Win32DirectoryReader(HANDLE find, const WIN32_FIND_DATAW& first)
      : find_(find), current_(first), havePending_(true) {}

  ~Win32DirectoryReader() override {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
    }
  }
  Win32DirectoryReader(const Win32DirectoryReader&) = delete;
  Win32DirectoryReader& operator=(const Win32DirectoryReader&) = delete;

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    while (find_ != INVALID_HANDLE_VALUE) {
      if (!havePending_) {
        if (FindNextFileW(find_, &current_) == 0) {
          const DWORD code = GetLastError();
          if (code != ERROR_NO_MORE_FILES) {
            error = systemError(code);
          }
          finish();
          return std::nullopt;
        }
      }
      havePending_ = false;
      if (isDotOrDotDot(current_.cFileName)) {
        continue;
      }
      return DirEntry{wtf8FromWide(current_.cFileName),
                      entryInfoFromAttributes(current_.dwFileAttributes)};
    }
    return std::nullopt;
  }

 private:
  // Closing the search as soon as it has ended lets the caller remove the
  // directory itself while this object is still alive.
  void finish() {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
      find_ = INVALID_HANDLE_VALUE;
    }
  }

  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW current_{};
  bool havePending_ = false;
};

// GetFullPathNameW with a buffer that grows to whatever the result needs, so a
// current directory beyond MAX_PATH works too.
std::optional<std::wstring> fullPathName(const std::wstring& path) {
  return queryText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

// The entries of `path` whose names match `namePattern`.
DirectoryListing searchDirectory(const std::string& path, std::string_view namePattern) {
  std::wstring pattern = widePath(path);
  // A \\?\ path is taken literally, so "C:\" + "\*" would ask for an empty
  // element: only add the separator when it is not there yet.
  if (pattern.empty() || pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern += wideFromWtf8(namePattern);

  // FindExInfoBasic skips the 8.3 short names we never use (cheaper on
  // volumes that still generate them); LARGE_FETCH asks for bigger batches
  // per kernel round trip, which matters for trees of thousands of files.
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      // Nothing matched "*" at all: a root directory without entries has
      // not even "." and "..".
      return std::make_unique<Win32DirectoryReader>();
    }
    return systemError(code);
  }
  return std::make_unique<Win32DirectoryReader>(find, data);
}

class Win32FileSystem final : public FileSystem {
 public:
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

  DirectoryListing openDirectory(const std::string& path) { return searchDirectory(path, "*"); }

  Result<OpenedEntry, SystemError> openEntry(const std::string& /*path*/,
                                             LinkAtEnd /*link*/) override {
    return systemError(ERROR_CALL_NOT_IMPLEMENTED);
  }

  DirectoryListing findEntries(const std::string& directory, std::string_view pattern) override {
    return searchDirectory(directory, pattern);
  }

  std::optional<SystemError> moveFile(const std::string& from, const std::string& to) override {
    // No MOVEFILE_COPY_ALLOWED: a copy would leave the original behind (a
    // running program's file cannot be deleted), so another volume is a
    // failure. No MOVEFILE_REPLACE_EXISTING: nothing of anyone's is replaced.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), 0) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> createDirectory(const std::string& path) override {
    if (CreateDirectoryW(widePath(path).c_str(), nullptr) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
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

  Result<std::string, SystemError> currentDirectory() override {
    const std::optional<std::wstring> current =
        queryText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (!current) {
      return lastSystemError();
    }
    return wtf8FromWide(*current);
  }

  std::optional<SystemError> setCurrentDirectory(const std::string& path) override {
    // The plain form: SetCurrentDirectoryW does not take every \\?\ path,
    // and the current directory is later shown to children as it was set.
    if (SetCurrentDirectoryW(wideFromWtf8(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> deleteFile(const std::string& path) override {
    // DeleteFileW on a symbolic link deletes the link, not its target.
    if (DeleteFileW(widePath(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> removeDirectory(const std::string& path) {
    // On a junction or directory symbolic link RemoveDirectoryW removes the
    // link itself and leaves the target and its contents alone.
    if (RemoveDirectoryW(widePath(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> removeReadOnlyEntry(const std::string& path, EntryType type) {
    // DeleteFileW and RemoveDirectoryW refuse a read-only entry with "access
    // denied", even for an administrator. Everything happens on one handle:
    // clearing the attribute and marking the entry for deletion there costs
    // fewer trips to the file system than SetFileAttributesW followed by a
    // second deletion by name, and it cannot touch a different file that was
    // put in its place in between. The entry goes when the handle closes.
    // OPEN_REPARSE_POINT: a link is removed itself, never what it points to;
    // BACKUP_SEMANTICS is what lets CreateFileW open a directory at all.
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    if (removedAsDirectory(type)) {
      flags |= FILE_FLAG_BACKUP_SEMANTICS;
    }
    const UniqueHandle handle(CreateFileW(widePath(path).c_str(),
                                          DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
      return lastSystemError();
    }
    FILE_BASIC_INFO original{};
    if (GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &original, sizeof(original)) ==
        0) {
      return lastSystemError();
    }
    // Only the attributes change: zero times mean "leave as they are". The
    // other attributes (hidden, system, archive...) stay; an attribute set of
    // zero is not accepted and must be written as FILE_ATTRIBUTE_NORMAL.
    const auto setAttributes = [&](DWORD attributes) {
      FILE_BASIC_INFO update{};
      update.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
      return SetFileInformationByHandle(handle.get(), FileBasicInfo, &update, sizeof(update)) != 0;
    };
    const bool wasReadOnly = (original.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (wasReadOnly && !setAttributes(original.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      return lastSystemError();
    }
    // Its one member is named DeleteFile, which <windows.h> turns into a macro.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                   sizeof(disposition)) == 0) {
      const SystemError failure = lastSystemError();
      if (wasReadOnly) {
        setAttributes(original.FileAttributes);
      }
      return failure;
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<FileSystem> makeWin32FileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace nuvra

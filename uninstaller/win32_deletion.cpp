#include "win32_deletion.h"

#include "win32_support.h"

namespace nuvra {
namespace {

// FileDispositionInfoEx (Windows 10 1809 and later) and its flags. mingw-w64
// declares them only for a _WIN32_WINNT newer than the 0x0A00 the build sets.
// 21 is the class's place in FILE_INFO_BY_HANDLE_CLASS on every version that
// has it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
  DWORD Flags;
};
// FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS, _IGNORE_READONLY_ATTRIBUTE.
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// Sets the attributes on `handle` and nothing else: zero times mean "leave as
// they are", and no attributes at all must be written as FILE_ATTRIBUTE_NORMAL,
// since zero means "leave as they are" too.
bool setAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO update{};
  update.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &update, sizeof(update)) != 0;
}

bool setDisposition(HANDLE handle) {
  // Its one member is named DeleteFile, which <windows.h> turns into a macro.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != 0;
}

// The classic disposition on an entry that is read-only (or, with `refusal`,
// one whose deletion was refused with "access denied" and may be read-only
// without the listing showing it: the directory entries of a file's other
// hard links keep the attributes of when they were last written). The
// attribute belongs to the file, not to the name: cleared for good, it would
// leave every other name of the file writable. So it is cleared on the
// handle, the deletion is set, and the attribute is put back on the same
// handle before it closes.
//
// Measured under Wine 8: with the attribute put back after the disposition,
// the name still goes when the handle closes, and another hard link of the
// file is read-only afterwards; without putting it back, the other link is
// left writable. The disposition itself is refused while the attribute is set
// (STATUS_CANNOT_DELETE), hence the order. NTFS, too, looks at the attribute
// when the disposition is set, not when the file goes.
std::optional<SystemError> deleteReadOnly(HANDLE handle, std::optional<DWORD> refusal) {
  FILE_BASIC_INFO original{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &original, sizeof(original)) == 0) {
    const DWORD code = GetLastError();
    return systemError(refusal.value_or(code));
  }
  const DWORD attributes = original.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    if (refusal) {
      return systemError(*refusal);  // refused for some other reason
    }
    // Listed read-only, but no longer.
    return setDisposition(handle) ? std::nullopt : std::optional(lastSystemError());
  }
  if (!setAttributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return lastSystemError();
  }
  std::optional<SystemError> failure;
  if (!setDisposition(handle)) {
    failure = lastSystemError();
  }
  // If this fails, the entry still goes (or stays as it was, on failure
  // above); only the file's other names, if any, are left writable.
  setAttributes(handle, attributes);
  return failure;
}

}  // namespace

// The extended disposition: deleted whatever the read-only attribute says,
// which stays untouched for the file's other names, and with POSIX semantics,
// so the name leaves the directory at once even while a virus scanner or the
// search indexer still holds the file (the classic disposition keeps the name
// until the last handle closes, and the directory cannot go before).
std::optional<DWORD> Deletion::markExtended(HANDLE handle) {
  if (state_ == State::Refused) {
    return std::nullopt;
  }
  DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics |
                                kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition,
                                 sizeof(disposition)) != 0) {
    state_ = State::Taken;
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  // An unknown class or flag is an invalid parameter to Windows before 1809
  // and to Wine; a file system without it (FAT, some network file systems)
  // says "not supported" or "invalid function" (no such request). Such an
  // entry gets the classic disposition; only a first answer decides for the
  // rest.
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_INVALID_FUNCTION) {
    if (state_ == State::Untried) {
      state_ = State::Refused;
    }
    return std::nullopt;
  }
  return code;
}

std::optional<SystemError> Deletion::mark(HANDLE handle, bool listedReadOnly) {
  if (const std::optional<DWORD> code = markExtended(handle)) {
    if (*code == ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (*code != ERROR_ACCESS_DENIED) {
      return systemError(*code);
    }
    // A file system that takes the extended disposition but not, for some
    // entry, the flag to ignore the attribute: looked at like any refusal.
    return deleteReadOnly(handle, *code);
  }
  if (listedReadOnly) {
    return deleteReadOnly(handle, std::nullopt);
  }
  if (setDisposition(handle)) {
    return std::nullopt;
  }
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) {
    return systemError(code);
  }
  return deleteReadOnly(handle, code);
}

}  // namespace nuvra

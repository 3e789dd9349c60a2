// The native API (ntdll) as the Win32 files of the program use it: its
// types, the calls mingw-w64 does not declare, the few status values told
// apart, and the counted strings and object attributes its calls take.
// Windows only.
//
// The native calls keep the program to the DLLs it already imports, and
// offer what no Win32 function does: a name opened relative to a handle the
// caller holds, a key of the user's own hive by its object name.
#pragma once

#include <windows.h>
// The native API's types build on those of windows.h.
#include <winternl.h>

#include <cstdint>
#include <string>

// ntdll has exported each of these on every Windows the program runs on;
// mingw-w64 declares them only among the driver kit's headers, which do not
// go with <windows.h>, or not at all (its winternl.h has
// RtlFreeUnicodeString, NtOpenFile and NtSetInformationFile).
extern "C" {
// The NTSTATUS behind the thread's last Win32 error.
NTSTATUS NTAPI RtlGetLastNtStatus();
// The object name of the current user's hive, \REGISTRY\USER\<SID>.
NTSTATUS NTAPI RtlFormatCurrentUserKeyPath(PUNICODE_STRING path);
NTSTATUS NTAPI NtOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS NTAPI NtFlushKey(HANDLE key);
// Lists a directory through a handle, with a name pattern on the first call.
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                    PVOID apcContext, PIO_STATUS_BLOCK status, PVOID buffer,
                                    ULONG length, FILE_INFORMATION_CLASS informationClass,
                                    BOOLEAN singleEntry, PUNICODE_STRING fileName,
                                    BOOLEAN restartScan);
}

namespace nuvra {

// The status values told apart. <ntstatus.h> would redefine the ones
// <windows.h> has already defined.
constexpr NTSTATUS ntStatus(std::uint32_t value) { return static_cast<NTSTATUS>(value); }
// A listing has nothing more.
inline constexpr NTSTATUS kStatusNoMoreFiles = ntStatus(0x80000006);
// A first listing call that finds nothing: nothing matches the pattern, or a
// volume's root directory has not even "." and "..".
inline constexpr NTSTATUS kStatusNoSuchFile = ntStatus(0xC000000F);
inline constexpr NTSTATUS kStatusAccessDenied = ntStatus(0xC0000022);
// The key (or the file) is not there; or one of those above it is not.
inline constexpr NTSTATUS kStatusObjectNameNotFound = ntStatus(0xC0000034);
inline constexpr NTSTATUS kStatusObjectPathNotFound = ntStatus(0xC000003A);
// An entry that someone has already deleted (its name may linger until their
// last handle closes), and one that is gone but still open.
inline constexpr NTSTATUS kStatusDeletePending = ntStatus(0xC0000056);
inline constexpr NTSTATUS kStatusFileDeleted = ntStatus(0xC0000123);
inline constexpr NTSTATUS kStatusFileIsADirectory = ntStatus(0xC00000BA);
// A read-only file or directory, or a running program's image, asked to be
// deleted. RtlNtStatusToDosError turns it into "access denied", like
// kStatusAccessDenied.
inline constexpr NTSTATUS kStatusCannotDelete = ntStatus(0xC0000121);

// FileFullDirectoryInformation: the records GetFileInformationByHandleEx
// returns as FILE_FULL_DIR_INFO, with the reparse tag of a reparse point.
inline constexpr auto kFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(2);
// FileRenameInformation, whose record is laid out as FILE_RENAME_INFO.
inline constexpr auto kRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);

// `text` as the counted string the native calls take; it points into `text`,
// which has to outlive it. The count is in bytes, in 16 bits: callers keep
// names below 0x7FFF characters.
inline UNICODE_STRING unicodeString(std::wstring& text) {
  UNICODE_STRING string{};
  string.Buffer = text.data();
  string.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  string.MaximumLength = string.Length;
  return string;
}

// The object `name` below the open `root` (an absolute object name when
// `root` is null), matched without regard to case: as CreateFileW matches
// file names (a directory marked case-sensitive is matched exactly whatever
// the flag says), and as `reg` finds keys. It points at `name`.
inline OBJECT_ATTRIBUTES objectAttributes(HANDLE root, UNICODE_STRING& name) {
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = root;
  attributes.ObjectName = &name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  return attributes;
}

}  // namespace nuvra

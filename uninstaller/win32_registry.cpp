// The registry on Win32: a read-only look at a key of the current user's
// hive, and a flush of that hive, through the native calls (the registry's
// Win32 functions live in advapi32, which the program does not import). The
// registration itself is only ever removed by the system's `reg` tool.
#include <optional>
#include <string>
#include <string_view>

#include "win32_native.h"
#include "win32_platform.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// The view. `reg`, found on PATH, is System32's: on 64-bit Windows a 64-bit
// program, which without /reg:32 reads and deletes keys in the 64-bit view.
// This program is 64-bit too, and a 64-bit process's calls (native ones as
// well: since Windows 7 the kernel applies the views) see the 64-bit view
// unless they ask for KEY_WOW64_32KEY; KEY_WOW64_64KEY says so outright. The
// key would be the same in either view anyway: of HKEY_CURRENT_USER only a few
// keys below Software\Classes (CLSID, Interface and the like) are redirected
// for 32-bit programs, and ...\CurrentVersion\Uninstall is shared, so even a
// 32-bit reg (SysWOW64's, listed first on PATH) deletes the key looked at
// here. (HKEY_LOCAL_MACHINE's Uninstall key is redirected; it is not ours.)
// KEY_QUERY_VALUE, a right to read, is all the look asks for: it changes
// nothing, and the policy that disables the registry editing tools (which
// `reg` obeys by refusing) does not concern it. A flush needs no more.
constexpr ACCESS_MASK kLookAccess = KEY_QUERY_VALUE | KEY_WOW64_64KEY;

// Opens `name` below `root` (an absolute object name when `root` is null).
NTSTATUS openKey(HANDLE root, std::wstring& name, HANDLE* key) {
  UNICODE_STRING objectName = unicodeString(name);
  OBJECT_ATTRIBUTES attributes = objectAttributes(root, objectName);
  return NtOpenKey(key, kLookAccess, &attributes);
}

// The hive of the user this process runs as (or impersonates), opened by the
// user's SID: \REGISTRY\USER\<SID>. RtlOpenCurrentUser, and with it
// HKEY_CURRENT_USER, fall back to HKEY_USERS\.DEFAULT when that hive is not
// loaded (a program started with `runas /noprofile`, or by a service for the
// user). `reg` then deletes nothing of the user's, and a look there would
// find nothing and call the registration gone while it stays in the user's
// own hive. A hive that is not loaded is a failure here: nothing can be told.
Result<UniqueHandle, SystemError> openUserHive() {
  UNICODE_STRING path{};
  const NTSTATUS formatted = RtlFormatCurrentUserKeyPath(&path);
  if (!NT_SUCCESS(formatted)) {
    return systemErrorFromStatus(formatted);
  }
  std::wstring name(path.Buffer, path.Length / sizeof(wchar_t));
  RtlFreeUnicodeString(&path);
  HANDLE hive = nullptr;
  const NTSTATUS status = openKey(nullptr, name, &hive);
  if (!NT_SUCCESS(status)) {
    return systemErrorFromStatus(status);
  }
  return UniqueHandle(hive);
}

}  // namespace

Result<bool, SystemError> Win32Platform::currentUserKeyExists(std::string_view subkey) {
  Result<UniqueHandle, SystemError> hive = openUserHive();
  if (!hive.ok()) {
    return hive.error();
  }
  std::wstring name = wideFromWtf8(subkey);
  HANDLE key = nullptr;
  const NTSTATUS status = openKey(hive.value().get(), name, &key);
  if (NT_SUCCESS(status)) {
    CloseHandle(key);
    return true;
  }
  if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound) {
    return false;
  }
  return systemErrorFromStatus(status);
}

std::optional<SystemError> Win32Platform::flushCurrentUserHive() {
  Result<UniqueHandle, SystemError> hive = openUserHive();
  if (!hive.ok()) {
    return hive.error();
  }
  // NtFlushKey writes the whole hive that holds the key, and returns once it
  // is on disk. RegFlushKey does the same but lives in advapi32.
  const NTSTATUS status = NtFlushKey(hive.value().get());
  if (!NT_SUCCESS(status)) {
    return systemErrorFromStatus(status);
  }
  return std::nullopt;
}

}  // namespace nuvra

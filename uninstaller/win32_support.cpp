#include "win32_support.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "paths.h"
#include "text.h"
#include "win32_native.h"

namespace nuvra {

// The one table of error codes (error.h) is what the system says.
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorNotSameDevice == ERROR_NOT_SAME_DEVICE);
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorFileExists == ERROR_FILE_EXISTS);
static_assert(kErrorInvalidName == ERROR_INVALID_NAME);
static_assert(kErrorDirNotEmpty == ERROR_DIR_NOT_EMPTY);
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(kErrorDeletePending == ERROR_DELETE_PENDING);

// wchar_t is a 16-bit UTF-16 code unit on Windows, the same as char16_t, but
// the two are distinct types; copying instead of casting the pointer keeps the
// compiler's aliasing rules intact. The cost is nothing next to a system call.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 code units");

std::string wtf8FromWide(std::wstring_view wide) {
  std::u16string utf16(wide.size(), u'\0');
  std::transform(wide.begin(), wide.end(), utf16.begin(),
                 [](wchar_t c) { return static_cast<char16_t>(c); });
  return wtf8FromUtf16(utf16);
}

std::wstring wideFromWtf8(std::string_view wtf8) {
  const std::u16string utf16 = utf16FromWtf8(wtf8);
  std::wstring wide(utf16.size(), L'\0');
  std::transform(utf16.begin(), utf16.end(), wide.begin(),
                 [](char16_t c) { return static_cast<wchar_t>(c); });
  return wide;
}

// The form in which a path is handed to the file-system functions. An absolute
// path gets the \\?\ prefix, which does two things: it lifts the MAX_PATH (260)
// limit, so a deep tree is reachable whatever the machine's long-path policy,
// and it turns off the Win32 path rewriting that would otherwise strip trailing
// dots and spaces from every element and treat names like "nul" or "con" as
// devices. Without it a file named "x." could neither be found nor deleted. A
// relative path (which the core should never pass here) is left to the normal
// rules, since \\?\ in front of it would name something else entirely.
std::wstring widePath(const std::string& path) {
  if (isAbsolutePath(path)) {
    return wideFromWtf8(extendedLengthPath(path));
  }
  return wideFromWtf8(path);
}

std::vector<std::string> argumentsFromWide(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(wtf8FromWide(argv[i]));
  }
  return arguments;
}

ProgramArguments programArgumentsFromWide(int argc, const wchar_t* const* argv) {
  ProgramArguments split;
  split.arguments = argumentsFromWide(argc, argv);
  if (!split.arguments.empty()) {
    split.programName = std::move(split.arguments.front());
    split.arguments.erase(split.arguments.begin());
  }
  return split;
}

SystemError systemError(DWORD code) {
  SystemError error;
  error.code = static_cast<std::uint32_t>(code);

  // The system's own text, in the user's language (language 0 lets Windows pick).
  // IGNORE_INSERTS because some messages carry %1-style placeholders that we have
  // no arguments for.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length != 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // Windows messages end in "\r\n" (some with a space before it); the core
    // places the text inside its own lines. A final period is part of the text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.remove_suffix(1);
    }
    error.message = wtf8FromWide(text);
  }
  if (buffer != nullptr) {
    LocalFree(buffer);
  }
  if (error.message.empty()) {
    error.message = "Windows error " + std::to_string(code);
  }
  return error;
}

// Must be called right after the failing call, before anything else can
// overwrite the thread's last-error value.
SystemError lastSystemError() { return systemError(GetLastError()); }

DWORD win32ErrorFromStatus(LONG status) {
  // An entry that someone has already deleted (its name may linger until
  // their last handle closes) answers STATUS_DELETE_PENDING, or
  // STATUS_FILE_DELETED once it is gone but still open; the system's table
  // turns both into "access denied", which would pass for a lock worth
  // waiting for. They are kept apart: the entry is on its way out.
  if (status == kStatusDeletePending || status == kStatusFileDeleted) {
    return ERROR_DELETE_PENDING;
  }
  return RtlNtStatusToDosError(status);
}

SystemError systemErrorFromStatus(LONG status) { return systemError(win32ErrorFromStatus(status)); }

SystemError lastFileSystemError() {
  const DWORD code = GetLastError();
  // Only "access denied" may hide a deletion in progress; anything else the
  // status would say is already in the code.
  if (code == ERROR_ACCESS_DENIED &&
      win32ErrorFromStatus(RtlGetLastNtStatus()) == ERROR_DELETE_PENDING) {
    return systemError(ERROR_DELETE_PENDING);
  }
  return systemError(code);
}

std::optional<std::wstring> queryText(const std::function<DWORD(wchar_t*, DWORD)>& call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Too small: `length` is the size needed, terminator included. The text
    // may grow between calls (another thread setting a variable), hence the
    // loop.
    buffer.resize(length);
  }
}

}  // namespace nuvra

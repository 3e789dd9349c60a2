// What every Win32 file of the program shares: text conversion at the
// boundary, the system's errors, and handles. Windows only.
//
// The core keeps texts as WTF-8; the Win32 side works only with the UTF-16
// ("W") functions. Texts are converted here and nowhere else, so that any
// name Windows can store, including unpaired surrogates, survives the round
// trip.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "win32_handle.h"

namespace nuvra {

// A UTF-16 text from Windows (argv, a file name) as WTF-8, losslessly.
std::string wtf8FromWide(std::wstring_view wide);
// WTF-8 back to UTF-16 for a W function.
std::wstring wideFromWtf8(std::string_view wtf8);

// The argument vector of wmain as WTF-8, argv[0] first.
std::vector<std::string> argumentsFromWide(int argc, const wchar_t* const* argv);

// The same, split as the run takes it: the name the process was started
// under, and the arguments after it.
struct ProgramArguments {
  std::string programName;
  std::vector<std::string> arguments;
};
ProgramArguments programArgumentsFromWide(int argc, const wchar_t* const* argv);

// The form in which a path is handed to the file-system functions: an
// absolute path in its extended-length form (see the .cpp for why), a
// relative one as it is.
std::wstring widePath(const std::string& path);

// The system's code and message for `code`.
SystemError systemError(DWORD code);
// Must be called right after the failing call, before anything else can
// overwrite the thread's last-error value.
SystemError lastSystemError();
// The Win32 error code for a native call's NTSTATUS (a LONG), and the same
// with its message.
DWORD win32ErrorFromStatus(LONG status);
SystemError systemErrorFromStatus(LONG status);
// The error of the last failed Win32 call on this thread, told apart as
// win32ErrorFromStatus does from the NTSTATUS behind it; call it right after.
SystemError lastFileSystemError();

// Runs a Win32 function that fills a buffer and, when the buffer is too
// small, returns the size it needs (terminator included); 0 means failure
// (the last error is left for the caller). Grows the buffer as asked, so a
// result of any length comes back whole.
std::optional<std::wstring> queryText(const std::function<DWORD(wchar_t*, DWORD)>& call);

}  // namespace nuvra

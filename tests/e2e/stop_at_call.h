// What the end-to-end tests and stop_at_call.exe agree on: the variables
// that steer it and the status it ends with when it stops itself.
#pragma once

#include <windows.h>

namespace nuvra::e2e {

// A number k: the program ends itself right after its k-th platform call.
// Unset, it runs to its end as uninstall.exe does.
inline constexpr const wchar_t* kStopAfterCallVariable = L"NUVRA_STOP_AFTER_CALL";
// A file to which a run that ends normally writes the names of the platform
// calls it made, one a line, in order: N lines for N calls.
inline constexpr const wchar_t* kCallLogVariable = L"NUVRA_CALL_LOG";
// The status of a run that stopped itself; no status the uninstaller gives.
inline constexpr DWORD kStoppedStatus = 86;

}  // namespace nuvra::e2e

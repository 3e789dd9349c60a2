// What the end-to-end tests and stop_at_call.exe agree on: the variables
// that steer it and the status it ends with when it stops itself.
#pragma once

#include <windows.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace nuvra::e2e {

// A number k: the program ends itself right after its k-th platform call.
// Unset, it runs to its end as uninstall.exe does.
inline constexpr const wchar_t* kStopAfterCallVariable = L"NUVRA_STOP_AFTER_CALL";
// A file to which a run that ends normally writes the names of the platform
// calls it made, one a line, in order: N lines for N calls.
inline constexpr const wchar_t* kCallLogVariable = L"NUVRA_CALL_LOG";
// The status of a run that stopped itself; no status the uninstaller gives.
inline constexpr DWORD kStoppedStatus = 86;

// A variable's value read as a positive decimal number, and nothing else.
inline std::optional<std::uint64_t> positiveNumber(std::wstring_view text) {
  if (text.empty() || text.size() > std::numeric_limits<std::uint64_t>::digits10) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const wchar_t unit : text) {
    if (unit < L'0' || unit > L'9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<std::uint64_t>(unit - L'0');
  }
  return number == 0 ? std::nullopt : std::optional<std::uint64_t>(number);
}

}  // namespace nuvra::e2e

// UTF-16 to UTF-8 for the Windows-side test programs' own reports.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Converts in two passes: the first call only measures the UTF-8 bytes, the second fills a string
// of exactly that size.
inline std::string utf8(std::wstring_view text) {
  // WideCharToMultiByte fails when given a length of zero.
  if (text.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

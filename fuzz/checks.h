// What the fuzz targets share: how a broken property stops the run, and the
// rules they restate independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::fuzz {

// The fuzz input as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run like a crash, so that libFuzzer keeps the input that did it.
inline void require(bool holds, const char* property) {
  if (!holds) {
    static_cast<void>(std::fprintf(stderr, "property broken: %s\n", property));
    std::abort();
  }
}

// The pieces of `text` between the `separator` bytes; always at least one.
inline std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end = text.find(separator); end != std::string_view::npos;
       end = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// Length of the control character encoded at `pos`, 0 if there is none: a C0
// control or DEL (one byte), a C1 control (U+0080 to U+009F), or the line and
// paragraph separators U+2028 and U+2029. Read from the bytes of their UTF-8
// forms, without a decoder.
inline std::size_t controlCharacterAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  if (byte(pos) < 0x20 && pos < text.size()) {
    return 1;
  }
  if (byte(pos) == 0x7F) {
    return 1;
  }
  if (byte(pos) == 0xC2 && byte(pos + 1) >= 0x80 && byte(pos + 1) <= 0x9F) {
    return 2;
  }
  if (byte(pos) == 0xE2 && byte(pos + 1) == 0x80 &&
      (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9)) {
    return 3;
  }
  return 0;
}

inline bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (controlCharacterAt(text, i) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace nuvra::fuzz

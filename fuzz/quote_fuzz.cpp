// Quoting and escaping for messages: a quoted text shows no raw control
// character and reads back to exactly the input; an escaped one keeps every
// other byte where it was.
#include <optional>

#include "checks.h"
#include "text.h"

namespace nuvra::fuzz {
namespace {

// One character in UTF-8, by way of the UTF-16 conversion (fuzzed on its
// own), not the encoder that quoteText uses.
std::string utf8Of(std::uint32_t c) {
  std::u16string units;
  if (c >= 0x10000) {
    c -= 0x10000;
    units += static_cast<char16_t>(0xD800 + (c >> 10));
    units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    units += static_cast<char16_t>(c);
  }
  return wtf8FromUtf16(units);
}

std::optional<std::uint32_t> hexValue(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char d : digits) {
    value <<= 4;
    if (d >= '0' && d <= '9') {
      value |= static_cast<std::uint32_t>(d - '0');
    } else if (d >= 'a' && d <= 'f') {
      value |= static_cast<std::uint32_t>(d - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// Reads a Go-style double-quoted text back: \xNN is one byte, \uNNNN and
// \UNNNNNNNN a character in UTF-8. Nothing if it is not such a text.
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return std::nullopt;
  }
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') {
      return std::nullopt;
    }
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i == body.size()) {
      return std::nullopt;
    }
    const std::string_view letters = "abfnrtv\\\"";
    const std::string_view meanings = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t k = letters.find(body[i]); k != std::string_view::npos) {
      out += meanings[k];
      continue;
    }
    const std::size_t digits = body[i] == 'x' ? 2 : body[i] == 'u' ? 4 : body[i] == 'U' ? 8 : 0;
    if (digits == 0 || i + digits >= body.size()) {
      return std::nullopt;
    }
    const std::optional<std::uint32_t> value = hexValue(body.substr(i + 1, digits));
    if (!value) {
      return std::nullopt;
    }
    if (digits == 2) {
      out += static_cast<char>(*value);
    } else {
      out += utf8Of(*value);
    }
    i += digits;
  }
  return out;
}

// The escaping spelled out: each control character becomes what quoteText
// shows for it alone, quotes taken off; all other bytes stay.
std::string escapedByQuoting(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t control = controlCharacterAt(text, i);
    if (control == 0) {
      out += text[i];
      ++i;
      continue;
    }
    const std::string quoted = quoteText(text.substr(i, control));
    out += quoted.substr(1, quoted.size() - 2);
    i += control;
  }
  return out;
}

}  // namespace
}  // namespace nuvra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra;
  using namespace nuvra::fuzz;
  const std::string_view text = asText(data, size);

  const std::string quoted = quoteText(text);
  require(!hasControlCharacter(quoted), "a quoted text holds no raw control character");
  require(unquote(quoted) == std::optional<std::string>(text), "a quoted text reads back");

  const std::string escaped = escapeControlCharacters(text);
  require(!hasControlCharacter(escaped), "an escaped text holds no raw control character");
  require(escaped == escapedByQuoting(text), "escaping touches control characters alone");
  return 0;
}

#include "text.h"

#include <array>
#include <cstdint>

namespace nuvra {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::size_t decodeCharacter(std::string_view text, std::size_t pos, char32_t& out,
                            Surrogates surrogates) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  const std::size_t length = utf8SequenceLength(b0);
  if (length == 1) {
    return 0;  // a continuation byte or a lead byte no valid sequence has
  }
  static constexpr char32_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  char32_t c = b0 & kLeadBits[length];
  const char32_t min = kSmallest[length];
  if (pos + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF) {
    return 0;
  }
  if (isSurrogate(c) && surrogates == Surrogates::Reject) {
    return 0;
  }
  out = c;
  return length;
}

namespace {

// Characters that move the cursor or change how a terminal reads what
// follows: C0 controls, DEL, C1 controls, and the Unicode line and paragraph
// separators, which some consoles show as a line break.
bool isControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isPrintable(char32_t c) {
  if (isControl(c)) {
    return false;
  }
  // Spaces other than the ASCII space would read as an ordinary blank in a
  // message and hide what was typed.
  if (c != 0x20 && isUnicodeSpace(c)) {
    return false;
  }
  struct Range {
    char32_t first;
    char32_t last;
  };
  // Invisible format characters, private use and non-characters.
  static constexpr std::array<Range, 20> kHidden{{
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},    {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x180E, 0x180E},   {0x200B, 0x200F},    {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xD800, 0xDFFF},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}, {0x110BD, 0x110BD},
  }};
  for (const Range& r : kHidden) {
    if (c >= r.first && c <= r.last) {
      return false;
    }
  }
  return (c & 0xFFFE) != 0xFFFE;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xFu];
  }
}

// The backslash escape for a character shown by its code: a letter for the
// common controls, else \xNN, \uNNNN or \UNNNNNNNN.
void appendEscape(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x80) {
    out += "\\x";
    appendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    appendHex(out, c, 4);
  } else {
    out += "\\U";
    appendHex(out, c, 8);
  }
}

}  // namespace

std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 1;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string wtf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (isHighSurrogate(c) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[i + 1]) - 0xDC00);
      ++i;
    }
    // An unpaired surrogate is encoded like any other code point below
    // 0x10000; that is what makes the encoding WTF-8 rather than UTF-8.
    appendUtf8(out, c);
  }
  return out;
}

std::u16string utf16FromWtf8(std::string_view wtf8) {
  std::u16string out;
  out.reserve(wtf8.size());
  forEachCharacter(wtf8, Surrogates::Allow, [&](const Decoded& d) {
    char32_t c = d.character.value_or(kReplacement);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  });
  return out;
}

std::string displayUtf8(std::string_view wtf8) {
  std::string out;
  out.reserve(wtf8.size());
  forEachCharacter(wtf8, Surrogates::Allow, [&](const Decoded& d) {
    const char32_t c = d.character.value_or(kReplacement);
    appendUtf8(out, isSurrogate(c) ? kReplacement : c);
  });
  return out;
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  forEachCharacter(text, Surrogates::Reject, [&](const Decoded& d) {
    if (!d.character) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(d.bytes.front()), 2);
      return;
    }
    const char32_t c = *d.character;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      appendUtf8(out, c);
    } else {
      appendEscape(out, c);
    }
  });
  out += '"';
  return out;
}

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCharacter(text, Surrogates::Allow, [&](const Decoded& d) {
    // Bytes that are not a character at all are kept, and shown as U+FFFD
    // when written.
    if (d.character && isControl(*d.character)) {
      appendEscape(out, *d.character);
    } else {
      out.append(d.bytes);
    }
  });
  return out;
}

}  // namespace nuvra

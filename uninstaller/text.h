// Text encodings and quoting. The core keeps every text as UTF-8; paths and
// environment values as WTF-8, the superset of UTF-8 that also encodes
// unpaired UTF-16 surrogates, so a conversion from UTF-16 and back is
// lossless for anything Windows can hand us.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

// UTF-16 (paired or not) to WTF-8. Never fails.
std::string wtf8FromUtf16(std::u16string_view utf16);

// WTF-8 back to UTF-16. Bytes that are not WTF-8 at all become U+FFFD, so
// that the function is total; for any output of wtf8FromUtf16 it is the exact
// inverse.
std::u16string utf16FromWtf8(std::string_view wtf8);

// WTF-8 (or arbitrary bytes) made fit for display: valid UTF-8, in which every
// unpaired surrogate and every invalid byte became U+FFFD.
std::string displayUtf8(std::string_view wtf8);

// Double-quoted text with backslash escapes for quotes, backslashes and
// non-printable characters; invalid UTF-8 bytes appear as \xNN.
std::string quoteText(std::string_view text);

// The text with each control character (C0, DEL, C1, U+2028 and U+2029)
// replaced by its escape as quoteText writes it (\n, \t, \x1b, \u0085, ...);
// every other byte stays as it is. For echoing outside input inside a message
// line: the echo cannot break the line or send the terminal a command.
std::string escapeControlCharacters(std::string_view text);

// Length of the sequence that `lead` starts (2 to 4), or 1 for an ASCII byte
// and for a byte that cannot start a sequence.
std::size_t utf8SequenceLength(unsigned char lead);

// Whether an encoded surrogate (U+D800 to U+DFFF) is a character (WTF-8) or
// invalid bytes (strict UTF-8).
enum class Surrogates { Allow, Reject };

// Decodes the character at `pos` into `out` and returns its length; 0 when
// the bytes there are no valid sequence.
std::size_t decodeCharacter(std::string_view text, std::size_t pos, char32_t& out,
                            Surrogates surrogates = Surrogates::Allow);

// One step of a walk over a text: the character, or nullopt for a byte that
// starts no valid sequence and so stands alone, and the bytes it took.
struct Decoded {
  std::optional<char32_t> character;
  std::string_view bytes;
};

// Calls `visit` with each character of `text` in order.
template <typename Visit>
void forEachCharacter(std::string_view text, Surrogates surrogates, Visit&& visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeCharacter(text, pos, c, surrogates);
    if (length == 0) {
      visit(Decoded{std::nullopt, text.substr(pos, 1)});
      ++pos;
    } else {
      visit(Decoded{c, text.substr(pos, length)});
      pos += length;
    }
  }
}

// True for the Unicode White_Space characters.
bool isUnicodeSpace(char32_t c);

}  // namespace nuvra

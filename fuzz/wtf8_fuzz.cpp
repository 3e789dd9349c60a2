// UTF-16 and WTF-8: any UTF-16 survives the trip to WTF-8 and back, paired
// surrogates or not; any bytes convert, and what they convert to is stable.
#include "checks.h"
#include "text.h"

namespace nuvra::fuzz {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Every character decodes, and no surrogate pair is written as two
// three-byte halves (that would not be WTF-8, and not what Windows means).
bool isWtf8(std::string_view text) {
  bool afterHigh = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeCharacter(text, i, c);
    if (length == 0 || (afterHigh && c >= 0xDC00 && c <= 0xDFFF)) {
      return false;
    }
    afterHigh = c >= 0xD800 && c <= 0xDBFF;
    i += length;
  }
  return true;
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeCharacter(text, i, c);
    if (length == 0 || isSurrogate(c)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace
}  // namespace nuvra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra;
  using namespace nuvra::fuzz;
  // The input read as UTF-16 code units, little-endian, as Windows has them.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const std::string wtf8 = wtf8FromUtf16(units);
  require(isWtf8(wtf8), "UTF-16 becomes well-formed WTF-8");
  require(utf16FromWtf8(wtf8) == units, "UTF-16 to WTF-8 and back is lossless");

  // The input read as bytes, as from an environment block gone wrong.
  const std::string_view bytes = asText(data, size);
  const std::u16string fromBytes = utf16FromWtf8(bytes);
  require(fromBytes.size() <= bytes.size(), "no byte turns into more than one code unit");
  const std::string normal = wtf8FromUtf16(fromBytes);
  require(wtf8FromUtf16(utf16FromWtf8(normal)) == normal, "converting again changes nothing");
  require(isUtf8(displayUtf8(bytes)), "the display form is valid UTF-8");
  return 0;
}

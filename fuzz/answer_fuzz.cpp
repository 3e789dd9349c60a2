// The confirmation answer: any byte stream, cut into any pieces, is accepted
// exactly when a plain reading of the whole stream says yes.
#include <fuzzer/FuzzedDataProvider.h>

#include "answer.h"
#include "checks.h"
#include "text.h"

namespace nuvra::fuzz {
namespace {

// The rule in its simplest form: skip blanks (but a line feed before any
// word means no answer), take characters up to the next blank, and accept
// "y" or "yes" in any ASCII letter case. A byte that is no character counts
// as an ordinary non-blank one.
bool plainReadingAccepts(std::string_view stream) {
  std::string word;
  for (std::size_t i = 0; i < stream.size();) {
    char32_t c = 0xFFFD;
    std::size_t length = decodeCharacter(stream, i, c);
    if (length == 0) {
      length = 1;
      c = 0xFFFD;
    }
    const bool blank = isUnicodeSpace(c);
    if (word.empty() && c == '\n') {
      break;
    }
    if (blank && !word.empty()) {
      break;
    }
    if (!blank) {
      word.append(stream.substr(i, length));
    }
    i += length;
  }
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return word == "y" || word == "yes";
}

// Feeds the pieces as the confirmation does: until the scanner is done, then
// the end of input if it is not.
std::string scanPieces(const std::vector<std::string>& pieces) {
  AnswerScanner scanner;
  for (const std::string& piece : pieces) {
    const bool settled = scanner.feed(piece);
    require(settled == scanner.done(), "feed reports whether the answer is settled");
    if (settled) {
      std::string word = scanner.word();
      scanner.feed("more yes\n");
      require(scanner.word() == word, "input after the answer is settled changes nothing");
      return word;
    }
  }
  scanner.finish();
  require(scanner.done(), "the end of input settles the answer");
  return scanner.word();
}

}  // namespace
}  // namespace nuvra::fuzz

// Input: the stream from the front, the sizes of the pieces it is cut into
// from the back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra;
  using namespace nuvra::fuzz;
  FuzzedDataProvider provider(data, size);
  const std::string stream =
      provider.ConsumeBytesAsString(provider.ConsumeIntegralInRange<std::size_t>(0, size));
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < stream.size();) {
    // Once the provider runs dry, the rest comes as one piece.
    const std::size_t length = provider.remaining_bytes() == 0
                                   ? stream.size() - pos
                                   : provider.ConsumeIntegralInRange<std::size_t>(0, 8);
    pieces.push_back(stream.substr(pos, length));
    pos += length;
  }

  const std::string inPieces = scanPieces(pieces);
  const std::string whole = scanPieces({stream});
  require(inPieces == whole, "the word does not depend on how the input is cut");
  require(answerAccepts(inPieces) == plainReadingAccepts(stream),
          "the answer is accepted exactly when the plain reading accepts it");
  return 0;
}

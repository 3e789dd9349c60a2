/*
 * Checks how typed input becomes a yes or no, without a real console. Input arrives as arbitrary
 * byte pieces that go through an AnswerScanner until it reports the word ended; answerAccepts then
 * judges that word. One table pins the verdicts, a second test pins how much input is consumed,
 * and the last calls answerAccepts directly, with no scanner in between.
 */
#include "answer.h"

#include <gtest/gtest.h>

#include <deque>

namespace nuvra {
namespace {

// Feeds the pieces as readInput would hand them out, then the end of input;
// returns the verdict and how many pieces were consumed.
std::pair<bool, std::size_t> scan(const std::vector<std::string>& pieces) {
  AnswerScanner scanner;
  std::size_t used = 0;
  for (const std::string& piece : pieces) {
    // Counted before the feed, so the piece that ends the word is included: "y", "e", "s", " "
    // gives 4.
    ++used;
    if (scanner.feed(piece)) {
      break;
    }
  }
  // Pieces can run out with the word still open, as with "yes" and no line end, or with no pieces
  // at all; finish() then stands for the end of input.
  if (!scanner.done()) {
    scanner.finish();
  }
  return {answerAccepts(scanner.word()), used};
}

struct AnswerCase {
  const char* why;
  std::vector<std::string> pieces;
  bool accepts;
};

TEST(Answer, AcceptsOnlyYOrYesAsTheFirstWord) {
  // The NUL row passes the length 2 explicitly: built from the literal alone, the string would
  // stop at the NUL and become a plain "y", which is accepted.
  const std::vector<AnswerCase> cases = {
      {"y", {"y\n"}, true},
      {"yes", {"yes\n"}, true},
      {"capital Y", {"Y\n"}, true},
      {"all capitals", {"YES\n"}, true},
      {"mixed case", {"Yes\n"}, true},
      {"console line end", {"yes\r\n"}, true},
      {"leading blanks and tabs", {"  \t yes\n"}, true},
      {"a no-break space before the word is a blank", {"\xC2\xA0yes\n"}, true},
      {"only the first word counts", {"yes please\n"}, true},
      {"a word ended by the end of input counts", {"yes"}, true},
      {"one byte at a time, as from a pipe", {"y", "e", "s", "\n"}, true},
      {"n", {"n\n"}, false},
      {"no", {"no\n"}, false},
      {"a prefix of yes", {"ye\n"}, false},
      {"longer than yes", {"yeah\n"}, false},
      {"punctuation is part of the word", {"y.\n"}, false},
      {"an empty line", {"\n"}, false},
      {"a blank line: the line end comes before any word", {"   \n", "yes\n"}, false},
      {"console empty line", {"\r\n"}, false},
      {"end of input at once", {}, false},
      {"blanks then the end of input", {"  "}, false},
      {"a full-width Y is not Y", {"\xEF\xBC\xB9\n"}, false},
      {"an invalid byte glued to the word", {"yes\xFF\n"}, false},
      {"an ideographic space ends the word", {"yes\xE3\x80\x80more\n"}, true},
      {"an ideographic space split between pieces", {"yes\xE3", "\x80", "\x80x\n"}, true},
      {"a NUL is not a blank", {std::string("y\0", 2) + "\n"}, false},
      {"a flood of letters declines", {std::string(100000, 'y') + "\n"}, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(scan(c.pieces).first, c.accepts);
  }
}

TEST(Answer, StopsReadingOnceTheWordHasEnded) {
  // Input meant for whatever runs after the uninstaller stays unread.
  EXPECT_EQ(scan({"y", "e", "s", " ", "n", "o"}).second, 4u);
  // The blank leaves the scan going, but the line end settles it before any word, so "y" is not
  // consumed.
  EXPECT_EQ(scan({" ", "\n", "y"}).second, 2u);
  // A word too long to accept is abandoned without reading it to its end.
  EXPECT_LT(scan(std::vector<std::string>(1000, "y")).second, 20u);
}

TEST(Answer, TrimsBlanksBeforeComparing) {
  // The last three bytes are U+2003, an em space, in UTF-8.
  EXPECT_TRUE(answerAccepts(" \tyEs\xE2\x80\x83"));
  EXPECT_FALSE(answerAccepts("y es"));
  EXPECT_FALSE(answerAccepts(""));
}

}  // namespace
}  // namespace nuvra

/*
 * Pins down, through fixed input and output pairs, how text crosses between UTF-16, WTF-8 and what
 * is shown to a person. The conversion tests demand that UTF-16 survives a round trip even with
 * unpaired surrogates, while the display test demands strict UTF-8. The last two tests share one
 * row type and much the same inputs, so their tables show where quoting and control escaping
 * differ.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(Wtf8, RoundTripsAnyUtf16) {
  const std::vector<std::u16string> samples = {
      u"",
      u"C:\\Users\\Zoë\\AppData",
      u"\u4E2D\u6587",
      u"\U0001F600 paired",
      std::u16string(1, char16_t{0xD800}) + u"lone high",
      u"lone low" + std::u16string(1, char16_t{0xDC00}),
      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},  // reversed pair: two lone ones
      std::u16string(1, char16_t{0}),
  };
  for (const std::u16string& sample : samples) {
    EXPECT_EQ(utf16FromWtf8(wtf8FromUtf16(sample)), sample);
  }
  // The round trip alone would pass if both directions shared a mistake, so the exact bytes are
  // fixed too. A lone 0xD83D takes the ordinary three-byte pattern: ED, A0, BD.
  EXPECT_EQ(wtf8FromUtf16(u"Zo\u00EB"), "Zo\xC3\xAB");
  EXPECT_EQ(wtf8FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(wtf8FromUtf16(std::u16string(1, char16_t{0xD83D})), "\xED\xA0\xBD");
}

TEST(Wtf8, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  EXPECT_EQ(utf16FromWtf8("a\xFF"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16FromWtf8("\xC3"), u"\uFFFD");
}

TEST(DisplayUtf8, ReplacesWhatIsNotUtf8) {
  EXPECT_EQ(displayUtf8("C:\\Zo\xC3\xAB"), "C:\\Zo\xC3\xAB");
  // A surrogate's three bytes collapse into one U+FFFD, whereas the two stray bytes below get one
  // each.
  EXPECT_EQ(displayUtf8("a\xED\xA0\xBD"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(displayUtf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct QuoteCase {
  const char* why;
  std::string input;
  std::string shown;
};

TEST(QuoteText, EscapesQuotesBackslashesAndWhatCannotBeSeen) {
  const std::vector<QuoteCase> cases = {
      {"plain", "yes", "\"yes\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named control escapes", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other controls as hex", std::string("\x01\x1b\x7f", 3), "\"\\x01\\x1b\\x7f\""},
      {"NUL", std::string(1, '\0'), "\"\\x00\""},
      {"printable non-ASCII stays", "Zo\xC3\xAB \xE4\xB8\xAD", "\"Zo\xC3\xAB \xE4\xB8\xAD\""},
      {"C1 control", "\xC2\x85", "\"\\u0085\""},
      {"no-break space is not shown raw", "\xC2\xA0", "\"\\u00a0\""},
      // The right-to-left override is the point of this row.
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {"zero-width and direction marks", "\xE2\x80\x8B\xE2\x80\xAE", "\"\\u200b\\u202e\""},
      {"invalid bytes", "\xFF\xC3", "\"\\xff\\xc3\""},
      {"lone surrogate bytes", "\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},
      {"astral printable", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"astral private use", "\xF3\xB0\x80\x80", "\"\\U000f0000\""},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(quoteText(c.input), c.shown);
  }
}

TEST(EscapeControlCharacters, EscapesControlsAndKeepsEveryOtherByte) {
  // The NUL row passes its length, since a bare literal would end at the NUL. Byte 85 is escaped
  // only as part of C2 85, which encodes U+0085; alone it is invalid and stays.
  const std::vector<QuoteCase> cases = {
      {"plain text is unchanged", "-verbose", "-verbose"},
      {"quotes and backslashes are not escaped", "a\"b\\c", "a\"b\\c"},
      {"named control escapes", "\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {"a terminal escape sequence is disarmed", "\x1b[31mred", "\\x1b[31mred"},
      {"NUL and DEL", std::string("\0\x7f", 2), "\\x00\\x7f"},
      {"C1 controls", "\xC2\x85\xC2\x9B", "\\u0085\\u009b"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"printable non-ASCII stays", "Zo\xC3\xAB \xE4\xB8\xAD", "Zo\xC3\xAB \xE4\xB8\xAD"},
      // Not controls, so not this function's business: the right-to-left
      // override stays, as quoteText's rows above show it escaped there.
      // NOLINTNEXTLINE(misc-misleading-bidirectional)
      {"other invisible characters stay", "\xC2\xA0\xE2\x80\xAE", "\xC2\xA0\xE2\x80\xAE"},
      {"invalid bytes and lone surrogates stay", "\xFF\x85\xED\xA0\x80", "\xFF\x85\xED\xA0\x80"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(escapeControlCharacters(c.input), c.shown);
  }
}

}  // namespace
}  // namespace nuvra

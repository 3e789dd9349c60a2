#include "program_search.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace nuvra {
namespace {

TEST(SearchPath, SplitsLikeWindows) {
  EXPECT_EQ(splitSearchPath("C:\\a;;C:\\b;"), (std::vector<std::string>{"C:\\a", "C:\\b"}));
  EXPECT_EQ(splitSearchPath("\"C:\\x;y\";C:\\z"), (std::vector<std::string>{"C:\\x;y", "C:\\z"}));
  EXPECT_EQ(splitSearchPath(""), std::vector<std::string>{});
}

TEST(ProgramCandidates, TriesAbsoluteEntriesWithEveryExtension) {
  EXPECT_EQ(
      programCandidates("reg", "C:\\Windows\\system32;.;bin;C:sub;\\rooted;\"C:\\Q\"", ".EXE;bat"),
      (std::vector<std::string>{"C:\\Windows\\system32\\reg.EXE", "C:\\Windows\\system32\\reg.bat",
                                "C:\\Q\\reg.EXE", "C:\\Q\\reg.bat"}));
  // Without PATHEXT, the classic list.
  EXPECT_EQ(programCandidates("reg", "C:\\w", ""),
            (std::vector<std::string>{"C:\\w\\reg.COM", "C:\\w\\reg.EXE", "C:\\w\\reg.BAT",
                                      "C:\\w\\reg.CMD"}));
  // Nothing absolute on PATH: nothing to try, not even the current directory.
  EXPECT_TRUE(programCandidates("reg", ".;tools", ".EXE").empty());
}

TEST(FindProgram, TakesTheFirstFileInPathOrder) {
  std::vector<std::string> log;
  testing::FakeFileSystem fs(log);
  fs.addDirectory("C:\\first\\reg.EXE");  // a directory of that name does not count
  fs.addFile("C:\\second\\reg.CMD");
  fs.addFile("C:\\third\\reg.EXE");
  fs.addFile("C:\\cwd\\reg.EXE");  // planted in the working directory
  EXPECT_EQ(findProgram(fs, "reg", "C:\\first;C:\\second;C:\\third", ".EXE;.CMD"),
            "C:\\second\\reg.CMD");
  EXPECT_EQ(findProgram(fs, "reg", ".;C:\\nowhere", ".EXE"), std::nullopt);
}

struct QuoteArgumentCase {
  const char* why;
  std::string argument;
  std::string quoted;
};

TEST(QuoteArgument, RoundTripsThroughTheWindowsRules) {
  const std::vector<QuoteArgumentCase> cases = {
      {"plain", "delete", "delete"},
      {"key with backslashes", "HKCU\\Software\\X", "HKCU\\Software\\X"},
      {"space", "C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
      {"empty", "", "\"\""},
      {"quote", "a\"b", "\"a\\\"b\""},
      {"backslashes before a quote double", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"trailing backslash inside quotes doubles", "a b\\", "\"a b\\\\\""},
      {"tab", "a\tb", "\"a\tb\""},
  };
  for (const QuoteArgumentCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(quoteArgument(c.argument), c.quoted);
  }
}

TEST(BuildCommandLine, QuotesTheProgramPathWhateverItHolds) {
  struct Case {
    const char* why;
    std::string program;
    std::string line;
  };
  const std::vector<Case> cases = {
      // Quoted even when plain: nothing to decide, nothing to get wrong.
      {"plain", "C:\\w\\reg.exe", "\"C:\\w\\reg.exe\" delete \"HKCU\\A B\" /f"},
      // cmd.exe would end the command at & and start C:\t\R.
      {"ampersand", "C:\\t\\R&D\\reg.cmd", "\"C:\\t\\R&D\\reg.cmd\" delete \"HKCU\\A B\" /f"},
      // The other characters cmd.exe acts on outside quotes.
      {"cmd operators", "C:\\a|b<c>d^e(f)\\reg.bat",
       "\"C:\\a|b<c>d^e(f)\\reg.bat\" delete \"HKCU\\A B\" /f"},
      // A space: the quotes keep the path one argument.
      {"space", "C:\\Program Files\\reg.exe",
       "\"C:\\Program Files\\reg.exe\" delete \"HKCU\\A B\" /f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(buildCommandLine({c.program, "delete", "HKCU\\A B", "/f"}), c.line);
  }
}

}  // namespace
}  // namespace nuvra

/*
 * Pins the command line rules of the uninstaller: which arguments select silent mode, which end
 * the program, and the exact text shown when they do. Each row goes through parseOptions, whose
 * result either says Run, with options filled in and no diagnostics, or Exit, with a status and a
 * text to show. That text is an optional error line followed by the usage text, so a change in the
 * usage wording touches both the table test and the usageText test.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nuvra {
namespace {

// The usage text for a program started as uninstall.exe. The name has to match the one given to
// parseOptions in the table test, since this text is appended to the expected error line of every
// Exit row.
constexpr char kUsage[] =
    "Usage of uninstall.exe:\n"
    "  -headless\n"
    "    \tRun uninstallation silently without prompts\n";

struct OptionsCase {
  const char* why;
  std::vector<std::string> arguments;
  CommandLineAction action;
  int status;
  bool headless;
  std::string diagnostics;  // the error line alone; the usage text follows it
};

TEST(ParseOptions, FollowsTheCommandLineRules) {
  const CommandLineAction run = CommandLineAction::Run;
  const CommandLineAction exit = CommandLineAction::Exit;
  // Arguments are read from left to right until a non-option, a --, a help request or an error.
  // For {"-headless", "false"} the first sets headless, then "false" is a non-option and ends
  // parsing, so headless stays true. The error lines echo input in different ways: an undefined
  // name is shown with one dash and without its value, bad syntax shows the argument with its
  // dashes, and a bad boolean is put in quotes with inner quotes escaped.
  const std::vector<OptionsCase> cases = {
      {"no arguments: interactive", {}, run, 0, false, ""},
      {"one dash", {"-headless"}, run, 0, true, ""},
      {"two dashes", {"--headless"}, run, 0, true, ""},
      {"explicit false asks again", {"-headless=false"}, run, 0, false, ""},
      {"every true spelling", {"-headless=T"}, run, 0, true, ""},
      {"every false spelling", {"--headless=FALSE"}, run, 0, false, ""},
      {"numeric true", {"-headless=1"}, run, 0, true, ""},
      {"the last occurrence counts", {"-headless", "-headless=0"}, run, 0, false, ""},
      {"a separate value is not taken: it ends parsing", {"-headless", "false"}, run, 0, true, ""},
      {"a non-option stops parsing early", {"extra", "-headless"}, run, 0, false, ""},
      {"trailing arguments are ignored", {"-headless", "extra"}, run, 0, true, ""},
      {"a lone dash is a non-option", {"-", "-headless"}, run, 0, false, ""},
      {"an empty argument is a non-option", {"", "-headless"}, run, 0, false, ""},
      {"-- ends options and is consumed", {"--", "-bogus"}, run, 0, false, ""},
      {"after -- nothing is parsed", {"-headless", "--", "-Headless"}, run, 0, true, ""},
      {"help, short", {"-h"}, exit, 0, false, ""},
      {"help, long", {"-help"}, exit, 0, false, ""},
      {"help, two dashes", {"--help"}, exit, 0, false, ""},
      {"help with a value is still help", {"-help=no"}, exit, 0, false, ""},
      {"help wins over a later bad flag", {"-headless", "-h", "-nope"}, exit, 0, true, ""},
      {"names are case-sensitive",
       {"-Headless"},
       exit,
       2,
       false,
       "flag provided but not defined: -Headless\n"},
      {"undefined name, value not shown",
       {"--verbose=3"},
       exit,
       2,
       false,
       "flag provided but not defined: -verbose\n"},
      {"three dashes", {"---headless"}, exit, 2, false, "bad flag syntax: ---headless\n"},
      {"dash equals", {"-=1"}, exit, 2, false, "bad flag syntax: -=1\n"},
      {"two dashes equals", {"--=x"}, exit, 2, false, "bad flag syntax: --=x\n"},
      {"an invalid boolean",
       {"-headless=yes"},
       exit,
       2,
       false,
       "invalid boolean value \"yes\" for -headless: parse error\n"},
      {"an empty boolean",
       {"-headless="},
       exit,
       2,
       false,
       "invalid boolean value \"\" for -headless: parse error\n"},
      {"a value with quotes and a control character is quoted",
       {"--headless=a\"b\tc"},
       exit,
       2,
       false,
       "invalid boolean value \"a\\\"b\\tc\" for -headless: parse error\n"},
      {"control characters in an undefined name are escaped",
       {"-x\x1b[2J\n"},
       exit,
       2,
       false,
       "flag provided but not defined: -x\\x1b[2J\\n\n"},
      {"bad syntax shows the argument with its control characters escaped",
       {"---\r\xC2\x85\xE2\x80\xA8"},
       exit,
       2,
       false,
       "bad flag syntax: ---\\r\\u0085\\u2028\n"},
      {"printable bytes are echoed as they are, backslashes included",
       {"-C:\\x\xC3\xAB"},
       exit,
       2,
       false,
       "flag provided but not defined: -C:\\x\xC3\xAB\n"},
      {"an error stops before later options",
       {"-x", "-h"},
       exit,
       2,
       false,
       "flag provided but not defined: -x\n"},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.why);
    const ParsedCommandLine parsed = parseOptions("uninstall.exe", c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    // Options are compared for Run and the status for Exit, because each outcome gives the caller
    // a different part of the result to act on.
    if (c.action == CommandLineAction::Run) {
      EXPECT_EQ(parsed.options.headless, c.headless);
      EXPECT_EQ(parsed.diagnostics, "");
    } else {
      EXPECT_EQ(parsed.exitStatus, c.status);
      // The error line in a row carries its own line end, so the usage text starts on a fresh
      // line. Help rows leave it empty and expect the usage text alone, with status 0 instead of
      // 2.
      EXPECT_EQ(parsed.diagnostics, c.diagnostics + kUsage);
    }
  }
}

// The values the README lists, and nothing like them.
TEST(ParseOptions, TakesExactlyTheListedBooleanValues) {
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      // The six true spellings.
      {"1", true},
      {"t", true},
      {"T", true},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      // The six false ones.
      {"0", false},
      {"f", false},
      {"F", false},
      {"FALSE", false},
      {"false", false},
      {"False", false},
      // Near misses are malformed: other capitals, other words, other
      // digits, a blank.
      {"tRUE", std::nullopt},
      {"yes", std::nullopt},
      {"on", std::nullopt},
      {"2", std::nullopt},
      {" true", std::nullopt},
  };
  for (const auto& [value, headless] : cases) {
    SCOPED_TRACE(value);
    const ParsedCommandLine parsed = parseOptions("uninstall.exe", {"-headless=" + value});
    // This asks whether the optional holds a value, not whether that value is true. For "0" it
    // holds false, so the Run branch is taken and headless must be false; for "yes" it is empty,
    // so the value must be rejected with status 2.
    if (headless) {
      EXPECT_EQ(parsed.action, CommandLineAction::Run);
      EXPECT_EQ(parsed.options.headless, *headless);
    } else {
      EXPECT_EQ(parsed.action, CommandLineAction::Exit);
      EXPECT_EQ(parsed.exitStatus, 2);
    }
  }
}

TEST(UsageText, NamesTheProgramAsStarted) {
  // The name is shown with its whole path and single backslashes, not quoted or doubled. Control
  // characters are different: in the second call the line end becomes a visible \n and the escape
  // byte a visible \x1b, which keeps the heading on one line.
  EXPECT_EQ(usageText("C:\\Program Files\\Nuvra\\uninstall.exe"),
            "Usage of C:\\Program Files\\Nuvra\\uninstall.exe:\n  -headless\n    \tRun "
            "uninstallation silently without prompts\n");
  // Whoever starts the process chooses the name; it cannot add lines.
  EXPECT_EQ(usageText("un\ninstall\x1b[0m.exe"),
            "Usage of un\\ninstall\\x1b[0m.exe:\n  -headless\n    \tRun "
            "uninstallation silently without prompts\n");
}

}  // namespace
}  // namespace nuvra

// Help and malformed command lines: only standard error speaks, nothing goes.
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD status;
  std::string message{};  // before the usage text on standard error
};

class CommandLine : public UninstallerTest,
                    public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, WritesUsageAndRemovesNothing) {
  const CommandLineCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = row.arguments;
  launch.input = "y\n";

  const Outcome outcome = run(launch);

  expectVerdict(outcome, {.status = row.status,
                          .out = "",
                          .err = row.message + usage(launch.argv0),
                          .left = before,
                          .registration = Registration::Kept});
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, CommandLine,
    ::testing::Values(
        // The three ways to ask for help.
        CommandLineCase{.name = "h", .arguments = {L"-h"}, .status = 0},
        CommandLineCase{.name = "help", .arguments = {L"-help"}, .status = 0},
        CommandLineCase{.name = "DoubleDashHelp", .arguments = {L"--help"}, .status = 0},
        // Help wins whatever value is attached.
        CommandLineCase{.name = "HelpWithValue", .arguments = {L"-help=false"}, .status = 0},
        // Help after a valid option still ends the run before it starts.
        CommandLineCase{
            .name = "HeadlessThenHelp", .arguments = {L"-headless", L"-h"}, .status = 0},
        // Only the listed boolean texts are values.
        CommandLineCase{.name = "HeadlessEqualsYes",
                        .arguments = {L"-headless=yes"},
                        .status = 2,
                        .message = "invalid boolean value \"yes\" for -headless: parse error\n"},
        // An empty value is no boolean either.
        CommandLineCase{.name = "HeadlessEqualsNothing",
                        .arguments = {L"-headless="},
                        .status = 2,
                        .message = "invalid boolean value \"\" for -headless: parse error\n"},
        // Names are case-sensitive.
        CommandLineCase{.name = "CapitalHeadless",
                        .arguments = {L"-Headless"},
                        .status = 2,
                        .message = "flag provided but not defined: -Headless\n"},
        // The name is shown with one dash and without its value.
        CommandLineCase{.name = "UnknownWithValue",
                        .arguments = {L"--silent=1"},
                        .status = 2,
                        .message = "flag provided but not defined: -silent\n"},
        // Three dashes are bad syntax, shown whole.
        CommandLineCase{.name = "ThreeDashes",
                        .arguments = {L"---headless"},
                        .status = 2,
                        .message = "bad flag syntax: ---headless\n"},
        // A name may not start with "=".
        CommandLineCase{.name = "DashEquals",
                        .arguments = {L"-=1"},
                        .status = 2,
                        .message = "bad flag syntax: -=1\n"},
        // The value is quoted with escapes for quotes and backslashes...
        CommandLineCase{
            .name = "HeadlessEqualsQuoteAndBackslash",
            .arguments = {L"-headless=a\"b\\c"},
            .status = 2,
            .message = "invalid boolean value \"a\\\"b\\\\c\" for -headless: parse error\n"},
        // ...and for characters that do not print, like a tab...
        CommandLineCase{.name = "HeadlessEqualsTab",
                        .arguments = {L"-headless=\t"},
                        .status = 2,
                        .message = "invalid boolean value \"\\t\" for -headless: parse error\n"},
        // ...while printable non-ASCII letters stay as they are, in UTF-8.
        CommandLineCase{.name = "HeadlessEqualsNonAscii",
                        .arguments = {L"-headless=sí"},
                        .status = 2,
                        .message = "invalid boolean value \"sí\" for -headless: parse error\n"},
        // An unknown name arrives intact from the UTF-16 command line.
        CommandLineCase{.name = "UnknownNonAscii",
                        .arguments = {L"-Ünïcode"},
                        .status = 2,
                        .message = "flag provided but not defined: -Ünïcode\n"},
        // Control characters in an echoed argument are escaped: the message
        // stays one line and sends the terminal no command.
        CommandLineCase{.name = "UnknownWithEscapeSequence",
                        .arguments = {L"-x\x1b[31m\n"},
                        .status = 2,
                        .message = "flag provided but not defined: -x\\x1b[31m\\n\n"},
        // An error after a valid option: nothing has started yet.
        CommandLineCase{.name = "HeadlessThenUnknown",
                        .arguments = {L"-headless", L"-x"},
                        .status = 2,
                        .message = "flag provided but not defined: -x\n"}),
    RowName());

// The usage text names the program as the command line did, unchanged: here
// a full path with spaces that is not even where the program lies.
TEST_F(UninstallerTest, UsageShowsTheProgramNameAsStarted) {
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.argv0 = L"C:\\Program Files\\Nuvra Ünïnstall\\uninstall.exe";
  launch.arguments = {L"-help"};

  const Outcome outcome = run(launch);

  expectVerdict(
      outcome,
      {.out = "", .err = usage(launch.argv0), .left = before, .registration = Registration::Kept});
}

}  // namespace
}  // namespace nuvra::e2e

// The answer to the question, typed on standard input.
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

struct AnswerCase {
  const char* name;
  std::optional<std::string> input;  // nullopt: standard input is the null device
  bool accepts;
  std::vector<std::wstring> arguments{};
};

class Answer : public UninstallerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, DecidesWhetherEverythingOfTheProductGoes) {
  const AnswerCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.input = row.input;
  launch.arguments = row.arguments;

  const Outcome outcome = run(launch);

  if (row.accepts) {
    expectVerdict(outcome, {.out = acceptedRun(profile.installDir),
                            .left = withoutProduct(before, profile.installDir, profile),
                            .registration = Registration::Removed});
  } else {
    expectVerdict(outcome,
                  {.out = declinedRun(), .left = before, .registration = Registration::Kept});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Answer,
    ::testing::Values(
        // The plain short answer.
        AnswerCase{.name = "y", .input = "y\n", .accepts = true},
        // The long answer.
        AnswerCase{.name = "yes", .input = "yes\n", .accepts = true},
        // Capitals accept: the answer is lower-cased first.
        AnswerCase{.name = "Y", .input = "Y\n", .accepts = true},
        AnswerCase{.name = "YES", .input = "YES\n", .accepts = true},
        // Leading blanks and tabs are skipped before the word.
        AnswerCase{.name = "BlanksBeforeYes", .input = "  \tyes\n", .accepts = true},
        // Only the first word counts.
        AnswerCase{.name = "YesPlease", .input = "yes please\n", .accepts = true},
        // A console line ends in CR LF; the CR is white space, not part of the word.
        AnswerCase{.name = "YesCrLf", .input = "yes\r\n", .accepts = true},
        // A word that ends at the end of input still counts.
        AnswerCase{.name = "YesAtEndOfInput", .input = "yes", .accepts = true},
        // The default is no.
        AnswerCase{.name = "n", .input = "n\n", .accepts = false},
        // An empty line is the default.
        AnswerCase{.name = "EmptyLine", .input = "\n", .accepts = false},
        // A line of blanks is empty too.
        AnswerCase{.name = "BlankLine", .input = "   \r\n", .accepts = false},
        // An empty line ends the answer: a yes on the next line is never read.
        AnswerCase{.name = "YesOnSecondLine", .input = "\nyes\n", .accepts = false},
        // Input that ends at once (an empty file) declines.
        AnswerCase{.name = "EndOfInput", .input = "", .accepts = false},
        // The null device as standard input declines.
        AnswerCase{.name = "NullDevice", .input = std::nullopt, .accepts = false},
        // Only y and yes accept, not words that start like them.
        AnswerCase{.name = "yeah", .input = "yeah\n", .accepts = false},
        AnswerCase{.name = "yDot", .input = "y.\n", .accepts = false},
        // The switches of other installers' uninstallers are no options:
        // the run asks, and a fleet tool's input at an end declines.
        AnswerCase{.name = "SlashS", .input = std::nullopt, .accepts = false, .arguments = {L"/S"}},
        AnswerCase{.name = "SlashQuiet",
                   .input = std::nullopt,
                   .accepts = false,
                   .arguments = {L"/quiet"}}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

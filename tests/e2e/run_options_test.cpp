// Command lines that run: headless, or interactive after all.
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

struct RunOptionsCase {
  const char* name;
  std::vector<std::wstring> arguments;
  bool headless;  // otherwise the question is asked (and answered n)
};

class RunOptions : public UninstallerTest, public ::testing::WithParamInterface<RunOptionsCase> {};

TEST_P(RunOptions, HeadlessRunsWithoutAskingOrReadingInput) {
  const RunOptionsCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = row.arguments;
  // An answer that would decline: a headless run must neither read nor heed it.
  const std::string answer = "n\n";
  launch.input = answer;

  const Outcome outcome = run(launch);

  if (row.headless) {
    expectVerdict(outcome, {.out = completedRun(profile.installDir),
                            .left = withoutProduct(before, profile.installDir, profile),
                            .registration = Registration::Removed});
    EXPECT_EQ(outcome.unreadInput, answer.size()) << "standard input was read";
  } else {
    expectVerdict(outcome,
                  {.out = declinedRun(), .left = before, .registration = Registration::Kept});
    EXPECT_LT(outcome.unreadInput, answer.size()) << "the answer was not read";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, RunOptions,
    ::testing::Values(
        // The single-dash form.
        RunOptionsCase{.name = "Headless", .arguments = {L"-headless"}, .headless = true},
        // The double-dash form.
        RunOptionsCase{
            .name = "DoubleDashHeadless", .arguments = {L"--headless"}, .headless = true},
        // Explicit boolean values.
        RunOptionsCase{
            .name = "HeadlessEqualsTrue", .arguments = {L"-headless=true"}, .headless = true},
        RunOptionsCase{.name = "HeadlessEquals1", .arguments = {L"--headless=1"}, .headless = true},
        // An explicit false asks as without options.
        RunOptionsCase{
            .name = "HeadlessEqualsFalse", .arguments = {L"-headless=false"}, .headless = false},
        // Arguments after the options are ignored.
        RunOptionsCase{
            .name = "HeadlessThenExtra", .arguments = {L"-headless", L"extra"}, .headless = true},
        // A separate value is not the option's: "false" just ends the options.
        RunOptionsCase{
            .name = "HeadlessThenFalse", .arguments = {L"-headless", L"false"}, .headless = true},
        // A non-option ends option parsing, so -headless after it is ignored.
        RunOptionsCase{
            .name = "ExtraThenHeadless", .arguments = {L"extra", L"-headless"}, .headless = false},
        // "--" ends option parsing too.
        RunOptionsCase{.name = "DoubleDashThenHeadless",
                       .arguments = {L"--", L"-headless"},
                       .headless = false},
        // The last occurrence counts.
        RunOptionsCase{.name = "FalseThenHeadless",
                       .arguments = {L"-headless=false", L"-headless"},
                       .headless = true},
        RunOptionsCase{.name = "HeadlessThenFalseValue",
                       .arguments = {L"-headless", L"-headless=0"},
                       .headless = false}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

// No home directory: the run stops before it removes anything.
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

// Runs the uninstaller with USERPROFILE unset or empty and checks that nothing on disk or in the
// registration changes. Each row of the table describes one environment, command line and standard
// input together with the expected status and output. The single test body turns a row into a
// launch, runs it and compares the result with a snapshot taken beforehand. Declining at the
// question is covered too, as the one row that ends with status 0.
struct HomeCase {
  const char* name;
  std::optional<std::wstring> userProfile;  // nullopt: unset
  // Rows that leave this out run with LOCALAPPDATA removed as well.
  bool localAppDataSet = false;
  std::vector<std::wstring> arguments{};
  std::optional<std::string> input;
  DWORD status;
  std::string out;
  std::string err;
};

class MissingHome : public UninstallerTest, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(MissingHome, StopsBeforeRemovingAnything) {
  const HomeCase& row = GetParam();
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  // Erased first, so a row with nullopt runs without the variable. L"" still counts as a value in
  // the optional, so that row defines it again as an empty string.
  launch.environment.erase(L"USERPROFILE");
  if (row.userProfile) {
    launch.environment[L"USERPROFILE"] = *row.userProfile;
  }
  if (!row.localAppDataSet) {
    launch.environment.erase(L"LOCALAPPDATA");
  }
  launch.arguments = row.arguments;
  launch.input = row.input;

  const Outcome outcome = run(launch);

  // The expected tree is the snapshot itself, for the failing rows and the declined one alike, so
  // a single removed file fails the row.
  expectVerdict(outcome, {.status = row.status,
                          .out = row.out,
                          .err = row.err,
                          .left = before,
                          .registration = Registration::Kept});
}

const std::string kNoHome = "Error getting home directory: %userprofile% is not defined\n";

// Designated initializers must follow the order of the fields in HomeCase; a field left out takes
// its default, such as no arguments for the interactive rows.
INSTANTIATE_TEST_SUITE_P(
    Uninstall, MissingHome,
    ::testing::Values(
        // USERPROFILE unset, headless.
        HomeCase{.name = "UnsetHeadless",
                 .userProfile = std::nullopt,
                 .arguments = {L"-headless"},
                 .input = "",
                 .status = 1,
                 .out = std::string(kStarting),
                 .err = kNoHome},
        // Empty is the same as unset.
        HomeCase{.name = "EmptyHeadless",
                 .userProfile = L"",
                 .arguments = {L"-headless"},
                 .input = "",
                 .status = 1,
                 .out = std::string(kStarting),
                 .err = kNoHome},
        // LOCALAPPDATA alone is not enough: the shortcuts need the home directory.
        HomeCase{.name = "UnsetWithLocalAppData",
                 .userProfile = std::nullopt,
                 .localAppDataSet = true,
                 .arguments = {L"-headless"},
                 .input = "",
                 .status = 1,
                 .out = std::string(kStarting),
                 .err = kNoHome},
        // The question comes first; after yes the lookup fails.
        HomeCase{.name = "UnsetAnsweredYes",
                 .userProfile = std::nullopt,
                 .input = "y\n",
                 .status = 1,
                 .out = std::string(kStarting) + std::string(kQuestion),
                 .err = kNoHome},
        // After no the home directory is never looked up.
        HomeCase{.name = "UnsetAnsweredNo",
                 .userProfile = std::nullopt,
                 .input = "n\n",
                 .status = 0,
                 .out = declinedRun(),
                 .err = ""}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

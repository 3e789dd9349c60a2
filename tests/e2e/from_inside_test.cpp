// How users usually meet the program: it lies in the install folder itself
// and runs from there, perhaps with a console sitting in that folder.
// Windows will delete neither a running program's file nor a process's
// current directory; the uninstaller steps out of both, and nothing of the
// folder stays, its own file included, unless something else has to.
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

enum class Exe { Inside, Outside };

// Paths with placeholders (see Places).
struct InsideCase {
  const char* name;
  Exe exe;
  // nullptr: the fixture's, outside the install folder.
  const wchar_t* workingDirectory = nullptr;
  std::vector<std::wstring> arguments{};
  std::optional<std::string> input{};
  const wchar_t* held = nullptr;  // a file in the install folder held open, or nullptr
  // Files of earlier runs left in the temp folder; held ones stay.
  std::vector<const wchar_t*> leftovers{};
  // The same, read-only (an installer may ship uninstall.exe so).
  std::vector<const wchar_t*> readOnlyLeftovers{};
  std::vector<const wchar_t*> heldLeftovers{};
  bool noTemp = false;  // TMP and TEMP unset
  enum class Result { Removed, Declined, HeldFileNamed, OwnFileNamed } result;
};

class FromInside : public UninstallerTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(FromInside, LeavesNothingOfTheFolder) {
  const InsideCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  const std::wstring copy = place(L"{install}\\uninstall.exe");
  if (row.exe == Exe::Inside) {
    ASSERT_TRUE(CopyFileW(uninstallerPath().c_str(), copy.c_str(), FALSE))
        << lastError(L"CopyFileW " + copy);
  }
  for (const wchar_t* name : row.leftovers) {
    writeFile(place(name), "an earlier run's uninstaller");
  }
  for (const wchar_t* name : row.readOnlyLeftovers) {
    writeFile(place(name), "an earlier run's read-only uninstaller");
    addAttributes(place(name), FILE_ATTRIBUTE_READONLY);
  }
  for (const wchar_t* name : row.heldLeftovers) {
    writeFile(place(name), "a running uninstaller");
    holdOpen(place(name));
  }
  writeFile(place(L"{temp}\\notes.tmp"), "someone else's");
  const std::wstring held = row.held != nullptr ? place(row.held) : L"";
  if (!held.empty()) {
    holdOpen(held);
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  if (row.exe == Exe::Inside) {
    launch.program = copy;
    launch.argv0 = copy;
  }
  if (row.workingDirectory != nullptr) {
    launch.workingDirectory = place(row.workingDirectory);
    launch.console = DETACHED_PROCESS;
  }
  if (row.noTemp) {
    launch.environment.erase(L"TMP");
    launch.environment.erase(L"TEMP");
  }
  launch.arguments = row.arguments;
  launch.input = row.input;

  const Outcome outcome = run(launch);

  // A complete run from inside: the uninstaller's own file waits in the temp
  // folder, and what earlier runs parked there is gone.
  Verdict verdict{
      .out = row.input ? acceptedRun(profile.installDir) : completedRun(profile.installDir),
      .left = withoutProduct(before, profile.installDir, profile),
      .registration = Registration::Removed,
      .parked = Parked{.files = row.exe == Exe::Inside ? 1U : 0U, .since = before}};
  for (const auto* names : {&row.leftovers, &row.readOnlyLeftovers}) {
    for (const wchar_t* name : *names) {
      verdict.left.erase(relative(place(name)));
    }
  }
  switch (row.result) {
    case InsideCase::Result::Removed:
      break;
    case InsideCase::Result::Declined:
      verdict.out = declinedRun();
      verdict.left = before;
      verdict.registration = Registration::Kept;
      verdict.parked->files = 0;
      break;
    case InsideCase::Result::HeldFileNamed:
      // The held file is the failure named; the uninstaller is back in place.
      verdict.warningAbout = {held};
      for (std::wstring path = held; path.size() >= profile.installDir.size();
           path = parentOf(path)) {
        verdict.left.insert(relative(path) + (path == held ? L"" : L"\\"));
      }
      verdict.left.insert(relative(copy));
      verdict.parked->files = 0;
      break;
    case InsideCase::Result::OwnFileNamed:
      // As before the uninstaller could step aside: its own file is named.
      verdict.warningAbout = {copy};
      verdict.left.insert(relative(profile.installDir) + L"\\");
      verdict.left.insert(relative(copy));
      verdict.parked->files = 0;
      break;
  }
  expectVerdict(outcome, verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, FromInside,
    ::testing::Values(
        // The quiet uninstall string: nothing of the folder stays; the
        // uninstaller's file waits in the temp folder for the next run.
        InsideCase{.name = "Headless",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .result = InsideCase::Result::Removed},
        // Settings' uninstall: asked, answered y.
        InsideCase{.name = "InteractiveYes",
                   .exe = Exe::Inside,
                   .input = "y\n",
                   .result = InsideCase::Result::Removed},
        // Answered n: nothing moves, nothing changes, the temp folder included.
        InsideCase{.name = "InteractiveNo",
                   .exe = Exe::Inside,
                   .workingDirectory = L"{install}\\resources",
                   .input = "n\n",
                   .leftovers = {L"{temp}\\nuvra-uninstall-7-0.tmp"},
                   .result = InsideCase::Result::Declined},
        // A console that typed "cd resources" first, the uninstaller inside.
        InsideCase{.name = "WorkingDirectoryInsideExeInside",
                   .exe = Exe::Inside,
                   .workingDirectory = L"{install}\\resources",
                   .arguments = {L"-headless"},
                   .result = InsideCase::Result::Removed},
        // The same console, the uninstaller started from elsewhere.
        InsideCase{.name = "WorkingDirectoryInsideExeOutside",
                   .exe = Exe::Outside,
                   .workingDirectory = L"{install}",
                   .arguments = {L"-headless"},
                   .result = InsideCase::Result::Removed},
        // A library still in use: it is the failure named, and uninstall.exe
        // is back where it was, to be run again.
        InsideCase{.name = "HeldFile",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .held = L"{install}\\bin\\lib.dll",
                   .result = InsideCase::Result::HeldFileNamed},
        // What earlier runs parked goes, a read-only one too, except a file
        // still in use; someone else's file stays.
        InsideCase{
            .name = "SweepsEarlierRuns",
            .exe = Exe::Inside,
            .arguments = {L"-headless"},
            .leftovers = {L"{temp}\\nuvra-uninstall-7-0.tmp", L"{temp}\\nuvra-uninstall-8-3.tmp"},
            .readOnlyLeftovers = {L"{temp}\\nuvra-uninstall-6-0.tmp"},
            .heldLeftovers = {L"{temp}\\nuvra-uninstall-9-0.tmp"},
            .result = InsideCase::Result::Removed},
        // No temp folder to step aside into: the run is what it always was.
        InsideCase{.name = "NoTempFolder",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .noTemp = true,
                   .result = InsideCase::Result::OwnFileNamed}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

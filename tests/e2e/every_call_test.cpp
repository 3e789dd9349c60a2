// Every call, on the real system. The registration promises that while it
// exists, the uninstaller it names is at that path, whole, and running it
// finishes the job. The fake's sweeps hold the core to that at every call;
// this suite holds the real program to it, under Wine's real file system,
// registry and `reg`, with the process ended by the system.
//
// stop_at_call.exe is uninstall.exe with its platform wrapped (see
// stop_at_call.cpp). A small installation is made, with the uninstaller
// inside as %LOCALAPPDATA%\nuvra\uninstall.exe and registered, as installers
// do; the run under test starts there (it is stop_at_call.exe), or from a
// copy of stop_at_call.exe elsewhere while the shipped uninstall.exe is the
// registered one. A run that goes to its end tells the N platform calls it
// makes; then, for each call k, the installation is made afresh and the run
// is ended by TerminateProcess right after its k-th call. At that moment:
//   - while the key exists, the file it names is there, byte for byte;
//   - nothing outside the product changed (a neighbour folder, files beside
//     the installation, another product's key, someone else's temp file);
//   - the run said only what a whole run says, as far as it got.
// A second run then finishes the job: the registered uninstaller if the key
// is still there (without a stop), else the shipped uninstall.exe from a copy
// elsewhere. Afterwards the installation directory, both shortcuts and the
// key are gone, the neighbours are as they were, and the temp folder holds at
// most one parked uninstaller.
//
// CI visits every call, under both Wines:
//
//   ctest --preset windows -R 'wine_prefix|e2e_every_call'
//
// NUVRA_EVERY_CALL_STRIDE=s (it reaches the suite through Wine) visits only
// every s-th call before the end game, and still every call from there on,
// where the registration and the uninstaller's own file go: for a quicker
// look, or for CI on a slower machine. The end game begins with whichever
// comes first of the start of `reg`, the first move of a file (parking the
// uninstaller) and the first removal of a folder once the walk's listings
// are over (a kept file's folder), so that a run whose order changed is
// still visited at every call that matters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "stop_at_call.h"

namespace nuvra::e2e {
namespace {

// Every call. Both sweeps together, about 115 stopped runs each and as many
// second runs, took 60 to 85 seconds a Wine with the two Wines side by side
// on two lightly loaded cores, and under two minutes with two other builds
// running.
constexpr std::size_t kDefaultStride = 1;

// The calls that begin the end game: the start of `reg`, after which the
// registration goes; a move, which only the uninstaller's own file makes;
// and a folder's removal after the last listing of the walk, which only
// the folders of the kept files see.
constexpr std::string_view kRegStarts = "Platform::runAndWait";
constexpr std::string_view kFileMoves = "Directory::move";
constexpr std::string_view kFolderGoes = "Directory::removeSelf";
constexpr std::string_view kListing = "Directory::next";

// The index of the first call of the end game (see above); calls.size()
// when there is none.
std::size_t endGameStart(const std::vector<std::string>& calls) {
  const auto lastListing = std::find(calls.rbegin(), calls.rend(), kListing);
  const auto afterWalk = lastListing == calls.rend() ? calls.begin() : lastListing.base();
  const auto keptFolder = std::find(afterWalk, calls.end(), kFolderGoes);
  const auto reg = std::find(calls.begin(), calls.end(), kRegStarts);
  const auto move = std::find(calls.begin(), calls.end(), kFileMoves);
  return static_cast<std::size_t>(std::min({reg, move, keptFolder}) - calls.begin());
}

// The stride: NUVRA_EVERY_CALL_STRIDE when it is a positive number.
std::size_t stride() {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(L"NUVRA_EVERY_CALL_STRIDE", value, 32);
  const std::optional<std::uint64_t> given =
      length == 0 || length >= 32 ? std::nullopt : positiveNumber({value, length});
  return given ? static_cast<std::size_t>(*given) : kDefaultStride;
}

// The failures the running test has recorded so far.
int failureCount() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

std::wstring stopAtCall() { return ownDirectory() + L"\\stop_at_call.exe"; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    result.push_back(line);
  }
  return result;
}

// Where the run under test starts from.
enum class From {
  // %LOCALAPPDATA%\nuvra\uninstall.exe, which the registration names: how
  // Settings and a fleet tool's quiet uninstall string start it.
  Inside,
  // A copy elsewhere (a fleet tool's staging copy, a download), while the
  // registered uninstaller sits inside.
  Elsewhere,
};

struct SweepCase {
  const char* name;
  From from;
};

class EveryCall : public UninstallerTest, public ::testing::WithParamInterface<SweepCase> {
 protected:
  // A small installation with the uninstaller inside, registered, and what
  // must survive around it.
  struct Installation {
    Profile profile;
    std::wstring registered;  // %LOCALAPPDATA%\nuvra\uninstall.exe
    std::wstring cut;         // stop_at_call.exe: the registered one, or a copy elsewhere
    std::wstring finisher;    // the shipped uninstall.exe, a copy elsewhere
    Tree before;
  };

  Installation install(From from) {
    Installation made;
    made.profile = makeProfile();
    const Places place = places(made.profile);
    // Read-only files, which take a path of their own through the deletion,
    // and more nested folders.
    for (const wchar_t* file :
         {L"{install}\\plugins\\one\\plugin.dll", L"{install}\\plugins\\two\\plugin.dll",
          L"{install}\\plugins\\two\\settings\\plugin.json"}) {
      writeFile(place(file), "plugin");
    }
    for (const wchar_t* file :
         {L"{install}\\Nuvra.exe", L"{install}\\bin\\helper.dll",
          L"{install}\\resources\\locales\\de.pak", L"{install}\\plugins\\two\\plugin.dll"}) {
      addAttributes(place(file), FILE_ATTRIBUTE_READONLY);
    }
    // An earlier run's parked uninstaller, which a run sweeps, and someone
    // else's file beside it, which stays.
    writeFile(place(L"{temp}\\nuvra-uninstall-7-0.tmp"), "an earlier run's uninstaller");
    writeFile(place(L"{temp}\\notes.tmp"), "someone else's");
    made.finisher = copyTo(uninstallerPath(), place(L"{root}\\staging\\uninstall.exe"));
    switch (from) {
      case From::Inside:
        made.registered = installUninstallerInside(made.profile, stopAtCall());
        made.cut = made.registered;
        break;
      case From::Elsewhere:
        made.registered = installUninstallerInside(made.profile);
        made.cut = copyTo(stopAtCall(), place(L"{root}\\staging\\stop_at_call.exe"));
        break;
    }
    made.before = snapshot();
    return made;
  }

  static std::wstring copyTo(const std::wstring& from, const std::wstring& to) {
    makeDirectories(parentOf(to));
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
      ADD_FAILURE() << lastError(L"CopyFileW " + to);
    }
    return to;
  }

  // The run under test: headless, from a console sitting in a folder of the
  // installation, so that stepping out of it is among the calls. No console
  // is made for it: Wine's console host would hold that folder as its own
  // current directory.
  [[nodiscard]] Launch runUnderTest(const Installation& made) const {
    Launch launch = launchFor(made.profile);
    launch.program = made.cut;
    launch.argv0 = made.cut;
    launch.arguments = {L"-headless"};
    launch.workingDirectory = places(made.profile)(L"{install}\\resources");
    launch.console = DETACHED_PROCESS;
    return launch;
  }

  // What is not the product: everything but the installation directory, the
  // shortcuts and the uninstallers parked in the temp folder (this run's and
  // earlier runs').
  [[nodiscard]] Tree neighbours(const Tree& tree, const Profile& profile) const {
    Tree rest = withoutProduct(tree, profile.installDir, profile);
    takeParked(rest, relative(userTemp_), {});
    return rest;
  }

  // The promise and the neighbours, right after a run was cut short.
  void expectCutShortKeepsThePromise(const Installation& made, const Outcome& outcome) const {
    EXPECT_EQ(outcome.status, kStoppedStatus) << "the run did not stop itself";
    EXPECT_TRUE(completedRun(made.profile.installDir).starts_with(outcome.out))
        << "said more than a whole run: " << outcome.out;
    EXPECT_EQ(outcome.err, "");
    expectRegistrationKeepsItsPromise();
    EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
    const Tree left = neighbours(snapshot(), made.profile);
    const Tree expected = neighbours(made.before, made.profile);
    EXPECT_EQ(left, expected) << "the neighbours changed:\n"
                              << describe(left) << "expected:\n"
                              << describe(expected);
  }

  // A second run, by the registered path while the key is there, else from
  // the copy elsewhere, and the clean end it must reach.
  void expectSecondRunFinishes(const Installation& made) const {
    Launch again = launchFor(made.profile);
    again.arguments = {L"-headless"};
    const std::optional<std::wstring> registered =
        keyExists(kUninstallKey) ? registeredUninstaller() : std::nullopt;
    if (registered && !exists(*registered)) {
      return;  // the promise is broken, and said so: nothing to run
    }
    again.program = registered ? *registered : made.finisher;
    again.argv0 = again.program;
    const Outcome outcome = run(again);
    EXPECT_EQ(outcome.status, 0U);
    EXPECT_EQ(outcome.out, completedRun(made.profile.installDir));
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(keyExists(kUninstallKey)) << "the uninstall key is still there";
    EXPECT_EQ(getString(kSiblingKey, L"DisplayName"), std::wstring(L"Nuvra Tools"));
    Tree left = snapshot();
    EXPECT_LE(takeParked(left, relative(userTemp_), {}), 1U) << "uninstallers parked in temp";
    const Tree expected = neighbours(made.before, made.profile);
    EXPECT_EQ(left, expected) << "left behind:\n"
                              << describe(left) << "expected:\n"
                              << describe(expected);
  }
};

TEST_P(EveryCall, CutShortAfterAnyCallTheRegistrationKeepsItsPromise) {
  const From from = GetParam().from;
  // The whole run first: what it does, and the calls it makes on the way.
  const std::wstring log = root_ + L"-calls.txt";
  std::vector<std::string> calls;
  {
    const Installation made = install(from);
    Launch whole = runUnderTest(made);
    whole.environment[kCallLogVariable] = log;
    // Everything of the product goes, the earlier run's parked file with it;
    // from inside, the uninstaller's own file waits in the temp folder.
    expectVerdict(run(whole), Verdict{.out = completedRun(made.profile.installDir),
                                      .left = neighbours(made.before, made.profile),
                                      .registration = Registration::Removed,
                                      .parked = Parked{.files = from == From::Inside ? 1U : 0U,
                                                       .since = made.before}});
    const std::optional<std::string> written = readFile(log);
    DeleteFileW(extended(log).c_str());
    ASSERT_TRUE(written) << "the whole run wrote no call log";
    calls = lines(*written);
  }
  const std::size_t total = calls.size();
  ASSERT_GT(total, 0U);
  ASSERT_NE(std::find(calls.begin(), calls.end(), kRegStarts), calls.end())
      << "the whole run never started reg";
  const std::size_t alwaysFrom = endGameStart(calls) + 1;

  const std::size_t step = stride();
  std::size_t runs = 0;
  std::vector<std::size_t> failed;
  for (std::size_t k = 1; k <= total; ++k) {
    if ((k - 1) % step != 0 && k < alwaysFrom && k != total) {
      continue;
    }
    SCOPED_TRACE("stopped right after call " + std::to_string(k) + " of " + std::to_string(total) +
                 ", " + calls[k - 1]);
    const int failuresBefore = failureCount();
    startAfresh();
    const Installation made = install(from);
    Launch cut = runUnderTest(made);
    cut.environment[kStopAfterCallVariable] = std::to_wstring(k);
    const Outcome outcome = run(cut);
    ++runs;
    expectCutShortKeepsThePromise(made, outcome);
    expectSecondRunFinishes(made);
    if (failureCount() != failuresBefore) {
      failed.push_back(k);
    }
    // A fault usually shows at many calls in a row; a few are enough to
    // find it, and the rest would only bury them.
    if (failed.size() >= 5) {
      ADD_FAILURE() << "stopped the sweep after 5 calls that failed";
      break;
    }
  }

  std::cout << "[ sweep    ] " << total << " calls; stopped " << runs
            << " runs, each finished by a "
            << "second run (";
  if (step == 1) {
    std::cout << "every call)\n";
  } else {
    std::cout << "every " << step << "th call before call " << alwaysFrom
              << ", every call from there)\n";
  }
  RecordProperty("calls", static_cast<int>(total));
  RecordProperty("runs", static_cast<int>(runs));
  EXPECT_TRUE(failed.empty()) << "failed after calls: " << ::testing::PrintToString(failed);
}

INSTANTIATE_TEST_SUITE_P(Uninstall, EveryCall,
                         ::testing::Values(
                             // The registered uninstaller itself, which parks its own file.
                             SweepCase{.name = "FromInside", .from = From::Inside},
                             // A copy elsewhere: the registered one must stay while the
                             // registration does.
                             SweepCase{.name = "FromACopyElsewhere", .from = From::Elsewhere}),
                         RowName());

}  // namespace
}  // namespace nuvra::e2e

// How users usually meet the program: it lies in the install folder itself
// and runs from there, perhaps with a console sitting in that folder.
// Windows will delete neither a running program's file nor a process's
// current directory; the uninstaller steps out of both, and nothing of the
// folder stays, its own file included, unless something else has to, or the
// registration that names it is still there. Run from a copy elsewhere, it
// keeps the registered uninstaller inside for as long as the registration
// names it.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "stand_in_reg.h"

namespace nuvra::e2e {
namespace {

enum class Exe {
  Inside,     // the registered uninstaller, inside the install folder
  Outside,    // the one under test where it was built; none is installed
  Elsewhere,  // a copy elsewhere (a fleet tool's staging copy), one installed and registered
};

// What deletes the registration.
enum class Reg {
  System,     // the system's reg, which does
  Refused,    // a reg that refuses, as under the policy that disables the registry tools
  NotOnPath,  // none: no reg on PATH
  // The system's reg, and once it has deleted the key, before the
  // uninstaller goes on, its own file held for a moment by another program
  // with no sharing (a scanner reading the file that was just named).
  SystemThenOwnFileHeld,
};

// What TMP and TEMP say.
enum class Temp {
  Given,    // the user's temp folder
  Unset,    // neither is set
  Missing,  // both name a folder that does not exist
};

// How long the uninstaller's own file is held, well inside the run's patience
// for a refusal that lasts a moment (two seconds), and long enough to span
// the uninstaller's look and move that follow reg however busy the machine.
constexpr int kOwnFileHeldMs = 300;

// Which drive letter the working directory is given by.
enum class Drive {
  Same,   // the test's own
  Other,  // a second letter for the same folders (subst N: C:\, or the prefix's n:)
};

// A second drive letter for the test's own drive. scripts/wine-prefix.sh
// makes it in every test prefix (dosdevices/n: beside c:); on Windows the
// test makes it itself, as `subst N: C:\` does.
constexpr const wchar_t* kOtherDrive = L"N:";

// `path` through the other drive letter.
std::wstring onOtherDrive(const std::wstring& path) {
  std::wstring alias = kOtherDrive + path.substr(2);
  if (GetFileAttributesW(alias.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DefineDosDeviceW(0, kOtherDrive, path.substr(0, 3).c_str());
  }
  return alias;
}

// What earlier runs left in the temp folder under the names a run picks.
enum class ParkedLinks {
  None,
  // A hard link of the installed uninstaller under the first name a run
  // would pick, for every process ID Wine hands out on a busy prefix (small
  // multiples of 4, which come back often): what earlier runs of a
  // hard-linked staging copy leave. A rename onto another name of the same
  // file reports success and changes nothing.
  EveryProcessId,
};

// The highest process ID planted for (see ParkedLinks::EveryProcessId).
constexpr unsigned kPlantedProcessIds = 4096;

// Paths with placeholders (see Places).
struct InsideCase {
  const char* name;
  Exe exe;
  // nullptr: the fixture's, outside the install folder.
  const wchar_t* workingDirectory = nullptr;
  Drive drive = Drive::Same;
  std::vector<std::wstring> arguments{};
  std::optional<std::string> input{};
  const wchar_t* held = nullptr;  // a file in the install folder held open, or nullptr
  // Files of earlier runs left in the temp folder; held ones stay.
  std::vector<const wchar_t*> leftovers{};
  // The same, read-only (an installer may ship uninstall.exe so).
  std::vector<const wchar_t*> readOnlyLeftovers{};
  std::vector<const wchar_t*> heldLeftovers{};
  ParkedLinks parkedLinks = ParkedLinks::None;
  Temp temp = Temp::Given;
  Reg reg = Reg::System;
  enum class Result {
    Removed,
    Declined,
    HeldFileNamed,
    // The uninstaller's own file stays, with its folder, named with the
    // reason `reason` says.
    OwnFileNamed,
    // Run from elsewhere: the registered uninstaller stays, whole, with its
    // folder, and the warning names it and why.
    RegisteredFileKept,
  } result;
  // Why the uninstaller's own file stayed, as the warning says it.
  enum class Reason {
    // The system refused to let it go: its message for a running program's
    // file, which can be neither deleted nor moved aside here.
    RunningFile,
    // Kept on purpose, though the system might have let it go: the true
    // reason is the registration that still names it.
    StillRegistered,
  } reason = Reason::RunningFile;
};

// The warning's reason for a file kept on purpose: the registration names it.
constexpr std::string_view kStillRegistered = "The uninstall registration still names it.";

class FromInside : public UninstallerTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(FromInside, LeavesNothingOfTheFolder) {
  const InsideCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  // The registered uninstaller, when one is installed.
  const std::wstring copy = row.exe == Exe::Outside ? place(L"{install}\\uninstall.exe")
                                                    : installUninstallerInside(profile);
  const std::wstring staging = place(L"{root}\\staging\\uninstall.exe");
  if (row.exe == Exe::Elsewhere) {
    makeDirectories(parentOf(staging));
    ASSERT_TRUE(CopyFileW(uninstallerPath().c_str(), staging.c_str(), FALSE))
        << lastError(L"CopyFileW " + staging);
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
  if (row.parkedLinks == ParkedLinks::EveryProcessId) {
    for (unsigned id = 4; id <= kPlantedProcessIds; id += 4) {
      const std::wstring name =
          place(L"{temp}\\nuvra-uninstall-") + std::to_wstring(id) + L"-0.tmp";
      ASSERT_TRUE(CreateHardLinkW(name.c_str(), copy.c_str(), nullptr) != 0)
          << lastError(L"CreateHardLinkW " + name);
    }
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
  } else if (row.exe == Exe::Elsewhere) {
    launch.program = staging;
    launch.argv0 = staging;
  }
  if (row.workingDirectory != nullptr) {
    launch.workingDirectory = row.drive == Drive::Other ? onOtherDrive(place(row.workingDirectory))
                                                        : place(row.workingDirectory);
    launch.console = DETACHED_PROCESS;
  }
  switch (row.temp) {
    case Temp::Given:
      break;
    case Temp::Unset:
      launch.environment.erase(L"TMP");
      launch.environment.erase(L"TEMP");
      break;
    case Temp::Missing:
      launch.environment[L"TMP"] = place(L"{root}\\NoSuchTemp");
      launch.environment[L"TEMP"] = place(L"{root}\\NoSuchTemp");
      break;
  }
  launch.arguments = row.arguments;
  launch.input = row.input;
  std::unique_ptr<StandInReg> standIn;
  switch (row.reg) {
    case Reg::System:
      break;
    case Reg::Refused:
      standIn = standInRegFirst(launch, StandIn::Refuses);
      break;
    case Reg::NotOnPath:
      launch.environment[L"PATH"] = place(L"{win}");
      break;
    case Reg::SystemThenOwnFileHeld:
      standIn = standInRegFirst(launch, StandIn::Chains, Hold::AfterActing);
      break;
  }

  Outcome outcome;
  if (row.reg == Reg::SystemThenOwnFileHeld) {
    std::thread running([&] { outcome = run(launch); });
    if (standIn->waitUntilActed()) {
      EXPECT_FALSE(keyExists(kUninstallKey)) << "the system's reg left the key";
      holdFor(copy, kOwnFileHeldMs);
    } else {
      ADD_FAILURE() << "reg never ran";
    }
    standIn->release();
    running.join();
  } else {
    outcome = run(launch);
  }
  if (standIn) {
    EXPECT_TRUE(standIn->started()) << "the stand-in for reg was not run";
    standIn.reset();
  }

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
      // It stays where it was, named with its reason (row.reason); and the
      // registration, if reg did not take it, names it still.
      verdict.warningAbout = {copy};
      verdict.warningReason = row.reason == InsideCase::Reason::StillRegistered
                                  ? std::string(kStillRegistered)
                                  : systemMessageOf(ERROR_ACCESS_DENIED);
      verdict.left.insert(relative(profile.installDir) + L"\\");
      verdict.left.insert(relative(copy));
      verdict.parked->files = 0;
      verdict.registration = row.reg == Reg::System ? Registration::Removed : Registration::Kept;
      break;
    case InsideCase::Result::RegisteredFileKept:
      // Everything else goes; the file the registration names stays where it
      // names it, in its folder, and is the one warning, with the true
      // reason: the system would have let it go.
      verdict.err = std::string(kWarningPrefix) + "remove " + utf8(copy) + ": " +
                    std::string(kStillRegistered) + "\n";
      verdict.left.insert(relative(profile.installDir) + L"\\");
      verdict.left.insert(relative(copy));
      verdict.registration = Registration::Kept;
      break;
  }
  expectVerdict(outcome, verdict);
  if (row.reg == Reg::System || row.reg == Reg::SystemThenOwnFileHeld || !exists(copy)) {
    return;  // nothing to finish, or the promise is broken and said so
  }

  // Once reg may do its work, running it again finishes the job.
  Launch again = launchFor(profile);
  again.program = copy;
  again.argv0 = copy;
  again.arguments = {L"-headless"};
  expectVerdict(run(again), Verdict{.out = completedRun(profile.installDir),
                                    .left = withoutProduct(before, profile.installDir, profile),
                                    .registration = Registration::Removed,
                                    .parked = Parked{.files = 1, .since = before}});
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
        // The same console inside, but through another drive letter for the
        // same folder: no comparison of names tells it is inside, and the
        // folder goes all the same.
        InsideCase{.name = "WorkingDirectoryInsideOnOtherDriveExeInside",
                   .exe = Exe::Inside,
                   .workingDirectory = L"{install}\\resources",
                   .drive = Drive::Other,
                   .arguments = {L"-headless"},
                   .result = InsideCase::Result::Removed},
        InsideCase{.name = "WorkingDirectoryInsideOnOtherDriveExeElsewhere",
                   .exe = Exe::Elsewhere,
                   .workingDirectory = L"{install}\\bin",
                   .drive = Drive::Other,
                   .arguments = {L"-headless"},
                   .result = InsideCase::Result::Removed},
        // The temp folder holds hard links of the running file under the
        // names a run would pick: the file is parked under another, and the
        // links, in use while it runs, are left for a later sweep.
        InsideCase{.name = "ParkedNamesAreHardLinksOfTheRunningFile",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .parkedLinks = ParkedLinks::EveryProcessId,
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
        // No temp folder to step aside into: the run is what it always was,
        // and the warning says why a running program's file cannot go.
        InsideCase{.name = "NoTempFolder",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .temp = Temp::Unset,
                   .result = InsideCase::Result::OwnFileNamed},
        // TMP and TEMP name a folder that is not there: the move's "path not
        // found" is about the target, not a sign that the file is gone. It
        // stays, and the warning names it, not the folder around it.
        InsideCase{.name = "TempFolderMissing",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .temp = Temp::Missing,
                   .result = InsideCase::Result::OwnFileNamed},
        // A scanner reads the uninstaller's file for a moment just after the
        // key is gone: the move waits for it, as every removal does, and
        // nothing is said.
        InsideCase{.name = "OwnFileHeldForAMomentAfterReg",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .reg = Reg::SystemThenOwnFileHeld,
                   .result = InsideCase::Result::Removed},
        // reg refuses, as a policy makes it: the registration stays, and so
        // does the uninstaller it names, whole and named in the warning with
        // the true reason.
        InsideCase{.name = "RegRefused",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .reg = Reg::Refused,
                   .result = InsideCase::Result::OwnFileNamed,
                   .reason = InsideCase::Reason::StillRegistered},
        // No reg to be found: the same.
        InsideCase{.name = "RegNotOnPath",
                   .exe = Exe::Inside,
                   .arguments = {L"-headless"},
                   .reg = Reg::NotOnPath,
                   .result = InsideCase::Result::OwnFileNamed,
                   .reason = InsideCase::Reason::StillRegistered},
        // From a staging copy, reg refused: the registration stays, so the
        // uninstaller it names stays too, though the system would let it go.
        InsideCase{.name = "FromACopyElsewhereRegRefused",
                   .exe = Exe::Elsewhere,
                   .arguments = {L"-headless"},
                   .reg = Reg::Refused,
                   .result = InsideCase::Result::RegisteredFileKept},
        // From a staging copy, no reg to be found: the same.
        InsideCase{.name = "FromACopyElsewhereRegNotOnPath",
                   .exe = Exe::Elsewhere,
                   .arguments = {L"-headless"},
                   .reg = Reg::NotOnPath,
                   .result = InsideCase::Result::RegisteredFileKept}),
    RowName());

// Two runs at once from the same uninstall.exe (a user clicks Uninstall
// twice, or a fleet tool retries too early): while the first waits for reg,
// the second finishes the job and takes the uninstaller's file away. The
// first then finds its file gone, which counts as removed, as any entry that
// vanishes does: it removes the folder it held and says nothing more.
class TwoRunsAtOnce : public UninstallerTest {};

TEST_F(TwoRunsAtOnce, BothFinishAndNothingIsLeft) {
  const Profile profile = makeProfile();
  const std::wstring copy = installUninstallerInside(profile);
  const Tree before = snapshot();

  Outcome first;
  Outcome second;
  {
    Launch launch = headlessLaunchOf(profile, copy);
    const Launch secondLaunch = launch;
    const std::unique_ptr<StandInReg> waiting =
        standInRegFirst(launch, StandIn::Chains, Hold::BeforeActing);
    std::thread firstRun([&] { first = run(launch); });
    if (waiting->waitUntilStarted()) {
      second = run(secondLaunch);
      expectRegistrationKeepsItsPromise();
    } else {
      ADD_FAILURE() << "the first run never started reg";
    }
    waiting->release();
    firstRun.join();
  }

  EXPECT_EQ(second.status, 0U);
  EXPECT_EQ(second.out, completedRun(profile.installDir));
  EXPECT_EQ(second.err, "");
  expectVerdict(first, Verdict{.out = completedRun(profile.installDir),
                               .left = withoutProduct(before, profile.installDir, profile),
                               .registration = Registration::Removed,
                               .parked = Parked{.files = 1, .since = before}});
}

}  // namespace
}  // namespace nuvra::e2e

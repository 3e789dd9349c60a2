// What a packager writes and a fleet tool runs, taken at the word of
// docs/packaging.md and docs/fleet.md: the registration in either form, its command lines run
// through cmd, the command line that keeps a log, and what a run leaves when something keeps part
// of the installation. The uninstaller lies in the installation directory, where the registration
// says it is, for a user whose name holds a space and an ampersand: a path that is not quoted falls
// apart in cmd.
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

constexpr const wchar_t* kUserName = L"Zoë & Ñandú";

class Deployment : public UninstallerTest {
 protected:
  // The profile with uninstall.exe in its installation directory.
  Profile installedProfile() {
    Profile profile = makeProfile(kUserName);
    copy_ = installUninstallerInside(profile);
    return profile;
  }

  // cmd with `commandLine` as its whole command line, in the user's
  // environment, as a fleet tool that runs a command line starts it.
  [[nodiscard]] Launch throughCmd(const Profile& profile, const std::wstring& commandLine) const {
    Launch launch = launchFor(profile);
    launch.program = systemDirectory() + L"\\cmd.exe";
    launch.rawCommandLine = commandLine;
    return launch;
  }

  std::wstring copy_;
};

// ---------------------------------------------------------------------------
// The registration

enum class Form { Expandable, Expanded };

struct RegistrationCase {
  const char* name;
  Form form;
  const wchar_t* command;              // the value run through cmd
  std::optional<std::string> input{};  // the typed answer
};

class ReadmeRegistration : public Deployment,
                           public ::testing::WithParamInterface<RegistrationCase> {
 protected:
  // `reg add` as an installer's script would run it, never through a shell:
  // %LOCALAPPDATA% reaches the value as written.
  void regAdd(const Profile& profile, const wchar_t* name, const wchar_t* type,
              const std::wstring& data) {
    Launch launch = launchFor(profile);
    launch.program = systemDirectory() + L"\\reg.exe";
    launch.argv0 = L"reg";
    launch.arguments = {
        L"add", std::wstring(L"HKCU\\") + kUninstallKey, L"/v", name, L"/t", type, L"/d", data,
        L"/f"};
    const Outcome added = run(launch);
    ASSERT_EQ(added.status, 0u) << "reg add " << utf8(name) << ": " << added.out << added.err;
  }

  // The value's text as stored, not expanded.
  static std::wstring storedText(const wchar_t* name) {
    wchar_t buffer[1024] = {};
    auto size = static_cast<DWORD>(sizeof buffer - sizeof(wchar_t));
    EXPECT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer, &size),
        ERROR_SUCCESS)
        << utf8(name);
    return buffer;
  }
};

TEST_P(ReadmeRegistration, WrittenAsTheReadmeSaysItUninstalls) {
  const RegistrationCase& row = GetParam();
  const Profile profile = installedProfile();
  // The registration table of docs/packaging.md, in the row's form.
  deleteKey(kUninstallKey);
  const bool expandable = row.form == Form::Expandable;
  const wchar_t* pathType = expandable ? L"REG_EXPAND_SZ" : L"REG_SZ";
  const std::wstring image =
      L"\"" + (expandable ? L"%LOCALAPPDATA%\\nuvra\\uninstall.exe" : copy_) + L"\"";
  regAdd(profile, L"DisplayName", L"REG_SZ", L"Nuvra");
  regAdd(profile, L"DisplayVersion", L"REG_SZ", L"2.4.1");
  regAdd(profile, L"Publisher", L"REG_SZ", L"Nuvra");
  regAdd(profile, L"InstallLocation", L"REG_SZ", profile.installDir);
  regAdd(profile, L"UninstallString", pathType, image);
  regAdd(profile, L"QuietUninstallString", pathType, image + L" -headless");
  regAdd(profile, L"NoModify", L"REG_DWORD", L"1");
  regAdd(profile, L"NoRepair", L"REG_DWORD", L"1");
  const Tree before = snapshot();

  // cmd takes off the outer quotes and runs the value as it stands, with
  // the variables of the user's environment expanded.
  Launch launch = throughCmd(profile, L"cmd /c \"" + storedText(row.command) + L"\"");
  launch.input = row.input;
  const Outcome outcome = run(launch);

  expectVerdict(outcome, {.out = row.input ? acceptedRun(profile.installDir)
                                           : completedRun(profile.installDir),
                          .left = withoutProduct(before, profile.installDir, profile),
                          .registration = Registration::Removed,
                          .parked = Parked{.files = 1, .since = before}});
}

INSTANTIATE_TEST_SUITE_P(Uninstall, ReadmeRegistration,
                         ::testing::Values(
                             // %LOCALAPPDATA% kept in REG_EXPAND_SZ values: the quiet command line.
                             RegistrationCase{.name = "ExpandableQuiet",
                                              .form = Form::Expandable,
                                              .command = L"QuietUninstallString"},
                             // The path written out in REG_SZ values: Settings' command line,
                             // answered yes.
                             RegistrationCase{.name = "ExpandedInteractive",
                                              .form = Form::Expanded,
                                              .command = L"UninstallString",
                                              .input = "y\n"}),
                         RowName());

// ---------------------------------------------------------------------------
// The command line that keeps a log

// Exactly as docs/fleet.md gives it.
constexpr const wchar_t* kLoggedCommandLine =
    L"cmd /c \"\"%LOCALAPPDATA%\\nuvra\\uninstall.exe\" -headless "
    L">\"%TEMP%\\nuvra-uninstall.log\" 2>&1\"";

struct LogCase {
  const char* name;
  bool heldFile;     // a library of a running Nuvra
  bool userProfile;  // USERPROFILE set
  DWORD status;
};

class Log : public Deployment, public ::testing::WithParamInterface<LogCase> {};

TEST_P(Log, KeepsBothStreamsAndTheStatus) {
  const LogCase& row = GetParam();
  const Profile profile = installedProfile();
  const std::wstring held = profile.installDir + L"\\bin\\lib.dll";
  if (row.heldFile) {
    holdOpen(held);
  }
  const Tree before = snapshot();
  Launch launch = throughCmd(profile, kLoggedCommandLine);
  if (!row.userProfile) {
    launch.environment.erase(L"USERPROFILE");
  }
  const std::wstring log = places(profile)(L"{temp}\\nuvra-uninstall.log");

  const Outcome outcome = run(launch);

  const std::string written = readFile(log).value_or("(no log)");
  Tree left = before;
  Registration registration = Registration::Kept;
  if (row.userProfile) {
    // The warning comes where it happened, before the final line.
    const std::string head = std::string(kStarting) + removing(profile.installDir);
    ASSERT_TRUE(written.starts_with(head) && written.ends_with(kDone)) << written;
    expectOneRemovalWarning(
        written.substr(head.size(), written.size() - head.size() - kDone.size()), {held});
    // The held file and the folders above it stay, and uninstall.exe with them.
    left = withoutProduct(before, profile.installDir, profile);
    left.insert(relative(profile.installDir) + L"\\");
    left.insert(relative(parentOf(held)) + L"\\");
    left.insert(relative(held));
    left.insert(relative(copy_));
    registration = Registration::Removed;
  } else {
    EXPECT_EQ(written, std::string(kStarting) +
                           "Error getting home directory: %userprofile% is not defined\n");
  }
  left.insert(relative(log));
  // cmd says nothing of its own: everything went to the log.
  expectVerdict(outcome,
                {.status = row.status, .out = "", .left = left, .registration = registration});
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Log,
    ::testing::Values(
        // A warning: the log holds standard error's line among the others.
        LogCase{.name = "Warning", .heldFile = true, .userProfile = true, .status = 0},
        // No home directory: the error is in the log, and the status is the
        // uninstaller's.
        LogCase{.name = "NoHomeDirectory", .heldFile = false, .userProfile = false, .status = 1}),
    RowName());

// ---------------------------------------------------------------------------
// What stays when something keeps part of the installation

// A console window opened in the installation folder keeps that folder while
// it is open (Wine's console host sits in the folder the program started in):
// everything else goes, and the emptied folder is named.
TEST_F(Deployment, AConsoleInTheFolderKeepsItEmpty) {
  const Profile profile = installedProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.program = copy_;
  launch.argv0 = copy_;
  launch.arguments = {L"-headless"};
  launch.workingDirectory = profile.installDir;
  launch.console = CREATE_NO_WINDOW;

  const Outcome outcome = run(launch);

  Tree left = withoutProduct(before, profile.installDir, profile);
  left.insert(relative(profile.installDir) + L"\\");
  expectVerdict(outcome, {.out = completedRun(profile.installDir),
                          .warningAbout = {profile.installDir},
                          .left = left,
                          .registration = Registration::Removed,
                          .parked = Parked{.files = 1, .since = before}});
}

// Nuvra was running: its files and uninstall.exe stay while the registration
// goes. Run again once Nuvra is closed, uninstall.exe finishes the job.
TEST_F(Deployment, RunAgainOnceNuvraIsClosed) {
  const Profile profile = installedProfile();
  const Tree before = snapshot();
  holdOpen(profile.installDir + L"\\Nuvra.exe");
  Launch launch = launchFor(profile);
  launch.program = copy_;
  launch.argv0 = copy_;
  launch.arguments = {L"-headless"};

  const Outcome first = run(launch);
  ASSERT_EQ(first.status, 0u);
  ASSERT_FALSE(first.err.empty()) << "no warning about the running program";
  ASSERT_FALSE(keyExists(kUninstallKey));
  ASSERT_EQ(readFile(copy_), readFile(uninstallerPath()));
  heldOpen_.clear();
  const Outcome second = run(launch);

  expectVerdict(second, {.out = completedRun(profile.installDir),
                         .left = withoutProduct(before, profile.installDir, profile),
                         .registration = Registration::Removed,
                         .parked = Parked{.files = 1, .since = before}});
}

}  // namespace
}  // namespace nuvra::e2e

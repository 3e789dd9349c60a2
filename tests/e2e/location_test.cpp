// Where the install folder is: LOCALAPPDATA and USERPROFILE as users have
// them, and where the shortcuts are taken from.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

// Paths with placeholders (see Places). Unnamed fields are as Windows sets
// them for the profile.
struct LocationCase {
  const char* name;
  const wchar_t* profileName = L"user";
  std::wstring userProfile = L"{home}";
  std::optional<std::wstring> localAppData = L"{home}\\AppData\\Local";  // nullopt: unset
  std::wstring installDir = L"{install}";  // where the product really is
  std::wstring printed = L"{install}";     // what the program shows
  std::wstring workingDirectory = L"{cwd}";
  // Shortcuts of the product's name where no run should look: none may go.
  std::vector<std::wstring> decoys{};
};

class Location : public UninstallerTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(Location, RemovesTheFolderThatTheEnvironmentNames) {
  const LocationCase& row = GetParam();
  const Profile profile = makeProfile(row.profileName);
  const Places place = places(profile);
  const std::wstring installDir = place(row.installDir);
  if (installDir != profile.installDir) {
    // The product lives elsewhere; the profile's own AppData\Local\nuvra is
    // someone else's folder now and has to stay.
    createInstallTree(installDir);
  }
  for (const std::wstring& decoy : row.decoys) {
    writeFile(place(decoy), "someone else's shortcut");
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment[L"USERPROFILE"] = place(row.userProfile);
  launch.environment.erase(L"LOCALAPPDATA");
  if (row.localAppData) {
    launch.environment[L"LOCALAPPDATA"] = place(*row.localAppData);
  }
  launch.workingDirectory = place(row.workingDirectory);
  if (launch.workingDirectory.starts_with(installDir)) {
    // Wine's console host would keep the folder as its own working
    // directory (see Launch::console).
    launch.console = DETACHED_PROCESS;
  }
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  // Redirected output is UTF-8, whatever the path holds.
  expectVerdict(outcome, {.out = completedRun(place(row.printed)),
                          .left = withoutProduct(before, installDir, profile),
                          .registration = Registration::Removed});
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Location,
    ::testing::Values(
        // LOCALAPPDATA as Windows sets it.
        LocationCase{.name = "Default"},
        // Unset: the folder under the home directory.
        LocationCase{.name = "LocalAppDataUnset", .localAppData = std::nullopt},
        // Empty counts as unset.
        LocationCase{.name = "LocalAppDataEmpty", .localAppData = L""},
        // Forward slashes: shown and removed with backslashes.
        LocationCase{.name = "LocalAppDataForwardSlashes",
                     .localAppData = L"{home/}/AppData/Local"},
        // A trailing backslash leaves no separator at the end of the result.
        LocationCase{.name = "LocalAppDataTrailingBackslash",
                     .localAppData = L"{home}\\AppData\\Local\\"},
        // Dot and dot-dot elements and doubled separators vanish lexically.
        LocationCase{.name = "LocalAppDataDotsAndDoubledSeparators",
                     .localAppData = L"{home}\\AppData\\.\\Roaming\\..\\\\Local"},
        // Outside the profile: that folder goes, the profile's AppData\Local\nuvra stays.
        LocationCase{.name = "LocalAppDataElsewhere",
                     .localAppData = L"{root}\\Data\\Local\\",
                     .installDir = L"{root}\\Data\\Local\\nuvra",
                     .printed = L"{root}\\Data\\Local\\nuvra"},
        // A relative value is taken as it stands, against the working directory.
        LocationCase{.name = "LocalAppDataRelative",
                     .localAppData = L"AppData\\Local",
                     .printed = L"AppData\\Local\\nuvra",
                     .workingDirectory = L"{home}"},
        // An install folder whose own path is beyond MAX_PATH.
        LocationCase{.name = "LocalAppDataBeyond260",
                     .localAppData = L"{long}",
                     .installDir = L"{long}\\nuvra",
                     .printed = L"{long}\\nuvra"},
        // A relative USERPROFILE, taken against the working directory like
        // everything derived from it, shortcuts included.
        LocationCase{.name = "UserProfileRelative",
                     .userProfile = L"Users\\user",
                     .localAppData = std::nullopt,
                     .printed = L"Users\\user\\AppData\\Local\\nuvra",
                     .workingDirectory = L"{root}"},
        // Both relative, from inside the install folder: they keep meaning
        // what they meant there, though the run steps out of it. From the
        // folder's parent, `..\..\..` would be the folder above the profile,
        // where the decoys are.
        LocationCase{.name = "ProfileRelativeWorkingDirectoryInside",
                     .userProfile = L"..\\..\\..",
                     .localAppData = L"..",
                     .printed = L"..\\nuvra",
                     .workingDirectory = L"{install}",
                     .decoys = {L"{root}\\Users\\Desktop\\Nuvra.lnk",
                                L"{root}\\Users\\AppData\\Roaming\\Microsoft\\Windows\\Start "
                                L"Menu\\Programs\\Nuvra.lnk"}},
        // USERPROFILE with forward slashes and a trailing one: the fallback and
        // the shortcuts still come out normal.
        LocationCase{.name = "UserProfileForwardSlashes",
                     .userProfile = L"{home/}/",
                     .localAppData = std::nullopt},
        // Dot-dot in USERPROFILE is resolved lexically.
        LocationCase{.name = "UserProfileWithDotDot",
                     .userProfile = L"{root}\\Users\\other\\..\\user",
                     .localAppData = std::nullopt},
        // Latin letters with diacritics in the user name.
        LocationCase{.name = "LatinProfile", .profileName = L"Zoë Ñandú"},
        // Cyrillic, through the fallback.
        LocationCase{.name = "CyrillicProfile",
                     .profileName = L"Пользователь",
                     .localAppData = std::nullopt},
        // Chinese.
        LocationCase{.name = "ChineseProfile", .profileName = L"用户"},
        // Outside the Basic Multilingual Plane: UTF-16 surrogate pairs.
        LocationCase{.name = "EmojiProfile", .profileName = L"user 😀"}),
    RowName());

// The shortcuts are taken from the home directory only: shortcuts of the same
// name elsewhere (a Desktop under LOCALAPPDATA's parent, the public desktop
// that a user might have) are none of the program's business.
TEST_F(UninstallerTest, ShortcutsComeFromTheHomeDirectoryOnly) {
  const Profile profile = makeProfile();
  const Places place = places(profile);
  writeFile(place(L"{root}\\Data\\Desktop\\Nuvra.lnk"), "L elsewhere");
  writeFile(place(L"{root}\\Users\\Public\\Desktop\\Nuvra.lnk"), "L public");
  const std::wstring installDir = place(L"{root}\\Data\\Local\\nuvra");
  createInstallTree(installDir);
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment[L"LOCALAPPDATA"] = place(L"{root}\\Data\\Local");
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  expectVerdict(outcome, {.out = completedRun(installDir),
                          .left = withoutProduct(before, installDir, profile),
                          .registration = Registration::Removed});
}

// Pointed at another user's profile, the run removes that profile's
// installation and shortcuts, but the registration of the account it runs as:
// the only one it can reach. The running account's own files stay.
TEST_F(UninstallerTest, AnotherProfileLosesItsFilesTheRunningAccountItsRegistration) {
  const Profile own = makeProfile();
  const Profile other = makeProfile(L"other");
  const Tree before = snapshot();
  Launch launch = launchFor(own);
  launch.environment[L"USERPROFILE"] = other.home;
  launch.environment[L"LOCALAPPDATA"] = other.localAppData;
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  expectVerdict(outcome, {.out = completedRun(other.installDir),
                          .left = withoutProduct(before, other.installDir, other),
                          .registration = Registration::Removed});
}

}  // namespace
}  // namespace nuvra::e2e

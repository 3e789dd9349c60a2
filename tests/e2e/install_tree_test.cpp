// What the install tree may hold: all of it goes, without a warning; and a
// second run, with nothing left to remove, says the same.
#include <string>

#include "harness.h"

namespace nuvra::e2e {
namespace {

struct TreeCase {
  const char* name;
  // Changes the fixture's tree before the run; paths with placeholders.
  void (*prepare)(const Places& place);
};

class InstallTree : public UninstallerTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(InstallTree, IsRemovedCompletely) {
  const TreeCase& row = GetParam();
  const Profile profile = makeProfile();
  row.prepare(places(profile));
  expectCompleteHeadlessRun(profile, snapshot());
  EXPECT_FALSE(exists(profile.installDir));
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, InstallTree,
    ::testing::Values(
        // The usual tree (the fixture's).
        TreeCase{.name = "Plain", .prepare = [](const Places&) {}},
        // Read-only files refuse DeleteFile until the attribute is cleared.
        TreeCase{.name = "ReadOnlyFiles",
                 .prepare =
                     [](const Places& place) {
                       addAttributes(place(L"{install}\\Nuvra.exe"), FILE_ATTRIBUTE_READONLY);
                       addAttributes(place(L"{install}\\resources\\locales\\de.pak"),
                                     FILE_ATTRIBUTE_READONLY);
                     }},
        // Hidden and system on top of read-only.
        TreeCase{.name = "HiddenSystemReadOnlyFile",
                 .prepare =
                     [](const Places& place) {
                       const std::wstring file = place(L"{install}\\data\\desktop.ini");
                       writeFile(file, "[.ShellClassInfo]");
                       addAttributes(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                               FILE_ATTRIBUTE_SYSTEM);
                     }},
        // A file whose full path is far beyond MAX_PATH (260).
        TreeCase{.name = "PathBeyond260",
                 .prepare =
                     [](const Places& place) {
                       const std::wstring file =
                           deepPath(place(L"{install}\\data"), 400) + L"\\deep.txt";
                       writeFile(file, "deep");
                       addAttributes(file, FILE_ATTRIBUTE_READONLY);
                     }},
        // Names the Win32 layer would rewrite: a trailing dot or space.
        TreeCase{.name = "TrailingDotAndSpaceNames",
                 .prepare =
                     [](const Places& place) {
                       writeFile(place(L"{install}\\ends with dot."), "x");
                       writeFile(place(L"{install}\\ends with space "), "x");
                       writeFile(place(L"{install}\\folder.\\inside.txt"), "x");
                     }},
        // Non-ASCII names, one outside the Basic Multilingual Plane.
        TreeCase{.name = "NonAsciiNames",
                 .prepare =
                     [](const Places& place) {
                       writeFile(place(L"{install}\\ñandú.txt"), "x");
                       writeFile(place(L"{install}\\данные\\файл.bin"), "x");
                       writeFile(place(L"{install}\\日本語\\データ.dat"), "x");
                       writeFile(place(L"{install}\\😀.txt"), "x");
                     }},
        // Many entries in one folder, deleted while it is being listed.
        TreeCase{.name = "ManyFilesInOneFolder",
                 .prepare =
                     [](const Places& place) {
                       const std::wstring cache = place(L"{install}\\cache");
                       for (int i = 0; i < 500; ++i) {
                         writeFile(cache + L"\\entry-" + std::to_wstring(i) + L".tmp", "x");
                       }
                     }},
        // An empty install folder.
        TreeCase{.name = "EmptyInstallFolder",
                 .prepare =
                     [](const Places& place) {
                       removeTree(place(L"{install}"));
                       makeDirectories(place(L"{install}"));
                     }},
        // No install folder at all: no warning, the rest still goes.
        TreeCase{.name = "NoInstallFolder",
                 .prepare = [](const Places& place) { removeTree(place(L"{install}")); }},
        // No shortcuts: silently passed over.
        TreeCase{.name = "NoShortcuts",
                 .prepare =
                     [](const Places& place) {
                       DeleteFileW(extended(place(L"{desktop}\\Nuvra.lnk")).c_str());
                       DeleteFileW(extended(place(L"{programs}\\Nuvra.lnk")).c_str());
                     }},
        // No registration: reg fails, silently.
        TreeCase{.name = "NoRegistration",
                 .prepare = [](const Places&) { deleteKey(kUninstallKey); }}),
    RowName());

// A second run after a complete one: the same words, nothing to warn about.
TEST_F(UninstallerTest, SecondRunSaysTheSameWithoutWarning) {
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome first = run(launch);
  ASSERT_EQ(first.out, completedRun(profile.installDir));
  const Outcome second = run(launch);

  expectVerdict(second, {.out = completedRun(profile.installDir),
                         .left = withoutProduct(before, profile.installDir, profile),
                         .registration = Registration::Removed});
}

}  // namespace
}  // namespace nuvra::e2e

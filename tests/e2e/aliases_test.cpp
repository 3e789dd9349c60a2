// The registered uninstaller started by another of its names. Windows
// deletes a running program's file under none of its names and moves it
// under any, so a file that is the running one by any name has to wait in
// the temp folder, as it does when started by the registered path. The
// names here reach one file only by what it is: a hard link (`ln` on Linux,
// CreateHardLinkW or `mklink /H` on Windows), or another drive letter for
// the same folder (`subst`, or a symlink in the Wine prefix's dosdevices).
#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

// A second drive letter for the test's own drive. scripts/wine-prefix.sh
// makes it in every test prefix (dosdevices/n: beside c:); on Windows the
// test makes it itself, as `subst N: C:\` does.
constexpr const wchar_t* kOtherDrive = L"N:";

enum class Name {
  // A fleet tool's staging copy that is a hard link of the installed
  // uninstaller, as deployment caches make instead of copying.
  HardLinkedStagingCopy,
  // A hard link elsewhere inside the installation, started by that name.
  HardLinkInside,
  // The registered path itself, reached through another drive letter.
  OtherDriveLetter,
};

struct AliasCase {
  const char* name;
  Name started;
  // Names of the one file parked in the temp folder afterwards.
  std::size_t parked;
};

// The file's volume and index, read without access to its contents; nullopt
// when it cannot be opened.
std::optional<std::array<DWORD, 3>> identityOf(const std::wstring& path) {
  const Handle file(CreateFileW(extended(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || GetFileInformationByHandle(file.get(), &information) == 0) {
    return std::nullopt;
  }
  return std::array<DWORD, 3>{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                              information.nFileIndexLow};
}

// `path` on the other drive letter, once that is seen to reach the same
// file; nullopt, with the test failed, when it cannot be made to.
std::optional<std::wstring> onOtherDrive(const std::wstring& path) {
  const std::wstring alias = kOtherDrive + path.substr(2);
  if (!identityOf(alias)) {
    // Windows: the letter as subst makes it. (Wine's prefix has it already.)
    DefineDosDeviceW(0, kOtherDrive, path.substr(0, 3).c_str());
  }
  if (identityOf(alias) != identityOf(path)) {
    ADD_FAILURE() << utf8(alias) << " does not reach " << utf8(path);
    return std::nullopt;
  }
  return alias;
}

class Aliases : public UninstallerTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(Aliases, EveryNameOfTheRunningFileGoesAndNothingElse) {
  const AliasCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  const std::wstring registered = installUninstallerInside(profile);
  writeFile(place(L"{temp}\\notes.tmp"), "someone else's");
  const std::wstring staging = place(L"{root}\\staging\\uninstall.exe");
  std::wstring started = registered;
  switch (row.started) {
    case Name::HardLinkedStagingCopy:
      makeDirectories(parentOf(staging));
      ASSERT_TRUE(CreateHardLinkW(extended(staging).c_str(), extended(registered).c_str(), nullptr))
          << lastError(L"CreateHardLinkW " + staging);
      started = staging;
      break;
    case Name::HardLinkInside:
      started = place(L"{install}\\tools\\uninstall-alias.exe");
      makeDirectories(parentOf(started));
      ASSERT_TRUE(CreateHardLinkW(extended(started).c_str(), extended(registered).c_str(), nullptr))
          << lastError(L"CreateHardLinkW " + started);
      break;
    case Name::OtherDriveLetter: {
      const std::optional<std::wstring> alias = onOtherDrive(registered);
      ASSERT_TRUE(alias);
      started = *alias;
      break;
    }
  }
  const std::optional<std::array<DWORD, 3>> file = identityOf(registered);
  ASSERT_TRUE(file);
  const Tree before = snapshot();

  const Outcome outcome = run(headlessLaunchOf(profile, started));

  // The whole output, nothing on standard error, nothing of the product
  // left; beside it (the staging copy too) nothing changed.
  expectVerdict(outcome, Verdict{.out = completedRun(profile.installDir),
                                 .left = withoutProduct(before, profile.installDir, profile),
                                 .registration = Registration::Removed,
                                 .parked = Parked{.files = row.parked, .since = before}});
  // What waits in the temp folder is the running file under each name.
  Tree after = snapshot();
  for (const std::wstring& entry : after) {
    const std::wstring path = root_ + L"\\" + entry;
    if (!before.contains(entry) && entry.starts_with(relative(userTemp_) + L"\\nuvra-uninstall-")) {
      EXPECT_EQ(identityOf(path), file) << utf8(path) << " is not the uninstaller's file";
    }
  }
  if (row.started == Name::HardLinkedStagingCopy) {
    EXPECT_EQ(identityOf(staging), file) << "the staging copy changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, Aliases,
    ::testing::Values(
        // The registered name is the running file's other name: it is parked.
        AliasCase{
            .name = "HardLinkedStagingCopy", .started = Name::HardLinkedStagingCopy, .parked = 1},
        // Both names inside are the running file: both are parked, one file.
        AliasCase{.name = "HardLinkInside", .started = Name::HardLinkInside, .parked = 2},
        // The path differs from the installation's in its drive letter only.
        AliasCase{.name = "OtherDriveLetter", .started = Name::OtherDriveLetter, .parked = 1}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

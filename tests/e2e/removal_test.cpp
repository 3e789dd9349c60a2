// The removal under the conditions of a real machine: another name of a
// read-only file outside the installation, a file a scanner holds for a
// moment, a file held for good, and a second uninstaller at work at the same
// time.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace nuvra::e2e {
namespace {

class Removal : public UninstallerTest {};

// The read-only attribute belongs to the file, not to its name: removing the
// name inside the installation must leave the file's other name as it was.
TEST_F(Removal, AHardLinkedReadOnlyFileKeepsItsAttributeOutside) {
  const Profile profile = makeProfile();
  const std::wstring outside = root_ + L"\\Shared\\library.dll";
  const std::wstring inside = profile.installDir + L"\\bin\\library.dll";
  writeFile(outside, "MZ shared library");
  ASSERT_TRUE(CreateHardLinkW(extended(inside).c_str(), extended(outside).c_str(), nullptr))
      << lastError(L"CreateHardLinkW " + inside);
  addAttributes(outside, FILE_ATTRIBUTE_READONLY);

  expectCompleteHeadlessRun(profile, snapshot());

  const DWORD attributes = GetFileAttributesW(extended(outside).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << lastError(L"GetFileAttributesW " + outside);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u) << "the other name lost its read-only bit";
}

// A file opened by someone else for a moment, as a virus scanner does with a
// freshly touched file: the removal waits for it, and says nothing.
TEST_F(Removal, AFileHeldForAMomentIsWaitedFor) {
  const Profile profile = makeProfile();
  const Tree before = snapshot();
  holdFor(profile.installDir + L"\\bin\\lib.dll", 300);

  expectCompleteHeadlessRun(profile, before);
}

// A file held for the whole run is reported as before, after the run's
// bounded wait; how long that took is shown, not judged.
TEST_F(Removal, AFileHeldForGoodIsReportedAfterTheBoundedWait) {
  const Profile profile = makeProfile();
  const std::wstring held = profile.installDir + L"\\bin\\lib.dll";
  holdOpen(held);
  const Tree before = snapshot();
  Tree left = withoutProduct(before, profile.installDir, profile);
  left.insert(relative(profile.installDir) + L"\\");
  left.insert(relative(profile.installDir) + L"\\bin\\");
  left.insert(relative(held));
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = run(launch);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  std::cout << "[ timing   ] a run with a file held for good took " << took.count() << " ms\n";
  RecordProperty("held_for_good_ms", std::to_string(took.count()));
  expectVerdict(outcome, {.out = completedRun(profile.installDir),
                          .warningAbout = {held},
                          .left = left,
                          .registration = Registration::Removed});
}

// A fleet tool starts a second uninstaller while the first is at work: each
// finds entries the other has already taken, and neither may call that a
// failure.
TEST_F(Removal, TwoUninstallersAtOnceBothSucceed) {
  const Profile profile = makeProfile();
  for (int folder = 0; folder < 40; ++folder) {
    const std::wstring path = profile.installDir + L"\\pack" + std::to_wstring(folder);
    for (int file = 0; file < 75; ++file) {
      writeFile(path + L"\\f" + std::to_wstring(file) + L".bin", "x");
    }
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  Outcome first;
  Outcome second;
  std::thread other([&] { second = run(launch); });
  first = run(launch);
  other.join();

  for (const Outcome* outcome : {&first, &second}) {
    EXPECT_EQ(outcome->status, 0u);
    EXPECT_EQ(outcome->out, completedRun(profile.installDir));
    EXPECT_EQ(outcome->err, "");
  }
  expectVerdict(first, {.out = completedRun(profile.installDir),
                        .left = withoutProduct(before, profile.installDir, profile),
                        .registration = Registration::Removed});
}

}  // namespace
}  // namespace nuvra::e2e

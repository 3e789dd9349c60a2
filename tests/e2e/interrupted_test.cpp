// An uninstall cut short. The real program lies inside a large installation,
// as installers put it, and is started from there headless; it is ended with
// TerminateProcess (what Task Manager, a closed console window, a log-off or
// a fleet tool's timeout do) early in the removal, late in it, and while it
// waits for `reg`, just after the tree and the shortcuts are gone. Whenever
// that happens, the registration keeps its promise (while it is there, the
// uninstaller it names is there, whole), the uninstaller is still where it
// was started from, and running it again from there finishes the job as any
// run does.
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "stand_in_reg.h"

namespace nuvra::e2e {
namespace {

// Folders of files that the removal takes seconds over, and whose going
// tells how far it has got.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 1000;

enum class Moment { EarlyInTheWalk, LateInTheWalk, WhileRegRuns };

struct CutCase {
  const char* name;
  Moment moment;
};

class Interrupted : public UninstallerTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(Interrupted, RunningItAgainFinishesTheJob) {
  const CutCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  const std::wstring copy = installUninstallerInside(profile);
  std::vector<std::wstring> folders;
  for (int f = 0; f < kFolders; ++f) {
    folders.push_back(place(L"{install}\\data\\d" + std::to_wstring(f)));
    makeDirectories(folders.back());
    for (int i = 0; i < kFilesPerFolder; ++i) {
      // Empty files, made directly: writeFile would make the folders again
      // for each of them.
      const std::wstring file = folders.back() + L"\\f" + std::to_wstring(i) + L".bin";
      const Handle made(CreateFileW(extended(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(made.valid()) << lastError(L"CreateFileW " + file);
    }
  }
  const Tree before = snapshot();

  Launch first = headlessLaunchOf(profile, copy);
  const auto gone = [&folders] {
    int count = 0;
    for (const std::wstring& folder : folders) {
      count += exists(folder) ? 0 : 1;
    }
    return count;
  };
  // While reg runs: a stand-in found first on PATH that waits, then hands
  // the uninstaller's arguments on to the system's reg, which deletes the
  // key.
  std::unique_ptr<StandInReg> reg;
  switch (row.moment) {
    case Moment::EarlyInTheWalk:
      first.endWhen = [&gone] { return gone() >= 1; };
      break;
    case Moment::LateInTheWalk:
      first.endWhen = [&gone] { return gone() >= kFolders - 3; };
      break;
    case Moment::WhileRegRuns:
      reg = standInRegFirst(first, StandIn::Chains, Hold::BeforeActing);
      first.endWhen = [&reg] { return reg->started(); };
      break;
  }
  const Outcome cut = run(first);
  ASSERT_TRUE(cut.terminated) << "the run ended before it could be cut short";
  if (reg) {
    // Let go, the stand-in would hand on to the system's reg now, had it
    // outlived the uninstaller. Once it has ended, what it left is not the
    // product's.
    reg->release();
    reg.reset();
  }

  // Cut short: the registration is still there and keeps its promise (the
  // uninstaller it names, the one started, is in place and whole), and
  // nothing of ours waits in the temp folder.
  EXPECT_TRUE(keyExists(kUninstallKey));
  expectRegistrationKeepsItsPromise();
  for (const std::wstring& entry : listTree(place(L"{temp}"))) {
    EXPECT_FALSE(entry.starts_with(L"nuvra-uninstall-")) << utf8(entry);
  }

  // Run again from there: it finishes the job and says what any run says.
  const Outcome finished = run(headlessLaunchOf(profile, copy));
  expectVerdict(finished, Verdict{.out = completedRun(profile.installDir),
                                  .left = withoutProduct(before, profile.installDir, profile),
                                  .registration = Registration::Removed,
                                  .parked = Parked{.files = 1, .since = before}});
}

INSTANTIATE_TEST_SUITE_P(Uninstall, Interrupted,
                         ::testing::Values(
                             // One folder of twenty gone.
                             CutCase{.name = "EarlyInTheWalk", .moment = Moment::EarlyInTheWalk},
                             // All but three gone.
                             CutCase{.name = "LateInTheWalk", .moment = Moment::LateInTheWalk},
                             // The tree and the shortcuts gone, reg started: reg ends with the
                             // uninstaller, so the key stays.
                             CutCase{.name = "WhileRegRuns", .moment = Moment::WhileRegRuns}),
                         RowName());

}  // namespace
}  // namespace nuvra::e2e

// An uninstall cut short. The real program lies inside a large installation,
// as installers put it, and is started from there headless; it is ended with
// TerminateProcess (what Task Manager, a closed console window, a log-off or
// a fleet tool's timeout do) early in the removal, late in it, and while it
// waits for `reg`, just after the tree and the shortcuts are gone. Whenever
// that happens, the uninstaller is still where it was started from, whole,
// the registration is still there, and running it again from there finishes
// the job as any run does.
#include <string>
#include <vector>

#include "harness.h"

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
  const std::wstring copy = place(L"{install}\\uninstall.exe");
  ASSERT_TRUE(CopyFileW(uninstallerPath().c_str(), copy.c_str(), FALSE))
      << lastError(L"CopyFileW " + copy);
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
  // A stand-in for reg, found first on PATH, that waits while reg-wait.txt
  // is there: the moment after the tree and the shortcuts have gone.
  const std::wstring tools = place(L"{root}\\tools");
  const std::wstring regRan = tools + L"\\reg-ran.txt";
  const std::wstring regWait = tools + L"\\reg-wait.txt";
  makeDirectories(tools);
  const std::wstring fakeReg = ownDirectory() + L"\\fake_reg.exe";
  ASSERT_TRUE(CopyFileW(fakeReg.c_str(), (tools + L"\\reg.exe").c_str(), FALSE))
      << lastError(L"CopyFileW " + fakeReg);
  const Tree before = snapshot();

  Launch first = launchFor(profile);
  first.program = copy;
  first.argv0 = copy;
  first.arguments = {L"-headless"};
  const auto gone = [&folders] {
    int count = 0;
    for (const std::wstring& folder : folders) {
      count += exists(folder) ? 0 : 1;
    }
    return count;
  };
  switch (row.moment) {
    case Moment::EarlyInTheWalk:
      first.endWhen = [&gone] { return gone() >= 1; };
      break;
    case Moment::LateInTheWalk:
      first.endWhen = [&gone] { return gone() >= kFolders - 3; };
      break;
    case Moment::WhileRegRuns:
      writeFile(regWait, "");
      first.environment[L"PATH"] = tools + L";" + first.environment[L"PATH"];
      first.endWhen = [&regRan] { return exists(regRan); };
      break;
  }
  const Outcome cut = run(first);
  ASSERT_TRUE(cut.terminated) << "the run ended before it could be cut short";
  if (row.moment == Moment::WhileRegRuns) {
    // The stand-in ends by itself now; what it left is not the product's.
    DeleteFileW(regWait.c_str());
    Sleep(200);
    DeleteFileW(regRan.c_str());
  }

  // Cut short: the uninstaller is in place and whole, the registration
  // still names it, and nothing of ours waits in the temp folder.
  EXPECT_EQ(readFile(copy), readFile(uninstallerPath()));
  EXPECT_TRUE(keyExists(kUninstallKey));
  for (const std::wstring& entry : listTree(place(L"{temp}"))) {
    EXPECT_FALSE(entry.starts_with(L"nuvra-uninstall-")) << utf8(entry);
  }

  // Run again from there: it finishes the job and says what any run says.
  Launch again = launchFor(profile);
  again.program = copy;
  again.argv0 = copy;
  again.arguments = {L"-headless"};
  const Outcome finished = run(again);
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
                             // The tree and the shortcuts gone, reg running.
                             CutCase{.name = "WhileRegRuns", .moment = Moment::WhileRegRuns}),
                         RowName());

}  // namespace
}  // namespace nuvra::e2e

// Entries held open by another program.
#include <string>
#include <vector>

#include "harness.h"
#include "remove_tree.h"
#include "win32_offered_disposition.h"

namespace nuvra::e2e {
namespace {

// Paths with placeholders (see Places).
struct HeldCase {
  const char* name;
  std::vector<const wchar_t*> files{};  // held open, as a running program's files
  const wchar_t* folder = nullptr;      // a folder held open too, or nullptr
};

class HeldOpen : public UninstallerTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldOpen, WarnsOnceAndRemovesEverythingElse) {
  const HeldCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  std::vector<std::wstring> held;
  for (const wchar_t* file : row.files) {
    held.push_back(place(file));
    holdOpen(held.back());
  }
  if (row.folder != nullptr) {
    held.push_back(place(row.folder));
    holdOpen(held.back(), Holder::Console);
  }
  const Tree before = snapshot();
  // What stays: the held entries and the folders above them.
  Tree left = withoutProduct(before, profile.installDir, profile);
  for (const auto& path : held) {
    const bool folder = before.contains(relative(path) + L"\\");
    left.insert(relative(path) + (folder ? L"\\" : L""));
    for (std::wstring up = parentOf(path); up.size() >= profile.installDir.size();
         up = parentOf(up)) {
      left.insert(relative(up) + L"\\");
    }
  }
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  expectVerdict(outcome, {.out = completedRun(profile.installDir),
                          .warningAbout = held,
                          .left = left,
                          .registration = Registration::Removed});
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, HeldOpen,
    ::testing::Values(
        // A library in a subfolder, as a running program keeps its DLLs.
        HeldCase{.name = "FileInSubfolder", .files = {L"{install}\\bin\\lib.dll"}},
        // The program file at the top of the install folder.
        HeldCase{.name = "FileAtTop", .files = {L"{install}\\Nuvra.exe"}},
        // Two held files in different branches: still one warning.
        HeldCase{
            .name = "TwoFiles",
            .files = {L"{install}\\bin\\lib.dll", L"{install}\\data\\cache\\a\\b\\c\\blob.bin"}},
        // A folder that is some console's current directory cannot be removed either.
        HeldCase{.name = "EmptyFolder", .folder = L"{install}\\logs"}),
    RowName());

// A file held open with delete sharing, as a virus scanner or the search
// indexer holds one, shows which way of deleting the uninstaller took, and it
// must be the one the system offers, asked as the unit tests ask it.
// Extended: the file's name goes at once, so the whole installation goes and
// nothing is said. Classic: the name stays until the holder lets go, so the
// folder that holds it cannot go: the walk waits for it, then warns, and the
// file itself goes once let go.
class DeleteSharing : public UninstallerTest {};

TEST_F(DeleteSharing, TakesTheBranchTheSystemOffers) {
  const OfferedDisposition offered = probeOfferedDisposition(extended(root_));
  const Profile profile = makeProfile();
  const std::wstring folder = profile.installDir + L"\\bin";
  const std::wstring file = folder + L"\\lib.dll";
  holdOpen(file, Holder::Scanner);
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const ULONGLONG start = GetTickCount64();
  const Outcome outcome = run(launch);
  const ULONGLONG elapsed = GetTickCount64() - start;

  Tree left = withoutProduct(before, profile.installDir, profile);
  if (offered == OfferedDisposition::Extended) {
    expectVerdict(outcome, {.out = completedRun(profile.installDir),
                            .left = left,
                            .registration = Registration::Removed});
    return;
  }
  // The file's name, and the folders above it.
  left.insert({relative(profile.installDir) + L"\\", relative(folder) + L"\\", relative(file)});
  expectVerdict(outcome, {.out = completedRun(profile.installDir),
                          .warningAbout = {folder},
                          .left = left,
                          .registration = Registration::Removed});
  EXPECT_GE(elapsed, static_cast<ULONGLONG>(Patience::kBudget.count() / 2))
      << "the walk did not wait for the held file's name to go";
  letGo();
  EXPECT_FALSE(exists(file)) << "the file was not marked for deletion";
}

}  // namespace
}  // namespace nuvra::e2e

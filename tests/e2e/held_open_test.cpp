// Entries held open by another program.
#include <string>
#include <vector>

#include "harness.h"
#include "win32_offered_disposition.h"

namespace nuvra::e2e {
namespace {

// Paths with placeholders (see Places).
struct HeldCase {
  const char* name;
  std::vector<const wchar_t*> files{};  // held open, as a running program's files
  const wchar_t* folder = nullptr;      // a folder held open too, or nullptr
  // The files are held sharing reading and writing, not deleting; otherwise
  // as a running program holds its own, sharing nothing.
  bool filesShareReading = false;
};

class HeldOpen : public UninstallerTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldOpen, WarnsOnceAndRemovesEverythingElse) {
  const HeldCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  std::vector<std::wstring> held;
  for (const wchar_t* file : row.files) {
    held.push_back(place(file));
    holdOpen(held.back(), row.filesShareReading ? Holder::Reader : Holder::Program);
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
        HeldCase{.name = "EmptyFolder", .folder = L"{install}\\logs"},
        // Reading and writing shared, deleting not: it can be neither deleted
        // nor moved out of the way.
        HeldCase{.name = "FileSharedButNotForDeletion",
                 .files = {L"{install}\\bin\\lib.dll"},
                 .filesShareReading = true}),
    RowName());

// A file held open with delete sharing for the whole run, as a virus scanner
// or the search indexer holds one, leaves nothing of the installation once
// let go, and nothing is said. It also shows which way of deleting the
// uninstaller took, and that must be the one the system offers, asked as
// the unit tests ask it. Extended: the file's name goes at once, and nothing
// waits anywhere. Classic: the name would stay until the holder lets go, and
// keep its folder; the file waits in the temp folder instead, under a name
// of its own, and goes once let go.
class DeleteSharing : public UninstallerTest {};

TEST_F(DeleteSharing, TakesTheBranchTheSystemOffers) {
  const OfferedDisposition offered = probeOfferedDisposition(extended(root_));
  const Profile profile = makeProfile();
  const Places place = places(profile);
  const std::wstring file = profile.installDir + L"\\bin\\lib.dll";
  holdOpen(file, Holder::Scanner);
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  EXPECT_FALSE(exists(file)) << "the held file's name stayed in its folder";
  const std::wstring waiting = relative(place(L"{temp}")) + L"\\nuvra-uninstall-held-";
  std::size_t held = 0;
  for (const std::wstring& entry : snapshot()) {
    held += entry.starts_with(waiting) ? 1U : 0U;
  }
  EXPECT_EQ(held, offered == OfferedDisposition::Extended ? 0U : 1U)
      << "files waiting in the temp folder for their holder";
  letGo();
  expectVerdict(outcome, {.out = completedRun(profile.installDir),
                          .left = withoutProduct(before, profile.installDir, profile),
                          .registration = Registration::Removed});
}

}  // namespace
}  // namespace nuvra::e2e

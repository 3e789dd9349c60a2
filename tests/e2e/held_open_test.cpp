// Entries held open by another program.
#include <string>
#include <vector>

#include "harness.h"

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
    holdOpen(held.back(), true);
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

}  // namespace
}  // namespace nuvra::e2e

// A file that another program holds open for the whole run, as a virus
// scanner, the search indexer or a log viewer does.
#include "held_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "locations.h"
#include "parking.h"
#include "paths.h"
#include "product.h"
#include "removal.h"

namespace nuvra {
namespace {

const std::string kInstall = "C:\\U\\AppData\\Local\\nuvra";
const std::string kSelf = kInstall + "\\uninstall.exe";
const std::string kHeld = kInstall + "\\bin\\lib.dll";

enum class Hold {
  None,
  SharingDeletion,     // every sharing mode: a scanner
  NotSharingDeletion,  // as a program holds its file
};

struct HeldCase {
  const char* why;
  std::string tmp;
  bool namesGoAtOnce;  // the extended disposition
  Hold hold;
  bool readOnly = false;
  std::string warning{};            // what follows "Warning ...: remove ", or ""
  std::vector<std::string> left{};  // what is left of the installation, sorted
  std::size_t heldNames = 0;        // held files waiting in the temp folder
  std::size_t leftOnceLetGo = 0;    // entries left of the installation once let go
};

// The product is registered, the system's reg is on PATH, and the registered
// uninstaller runs from inside.
void stage(testing::FakePlatform& platform, const HeldCase& c) {
  testing::FakeFileSystem& files = platform.files();
  platform.userKeys.insert(std::string(registrationSubkey(kProduct)));
  platform.environment = {{"PATH", "C:\\Windows\\System32"}, {"PATHEXT", ".exe"}, {"TMP", c.tmp}};
  files.addFile("C:\\Windows\\System32\\reg.exe");
  files.addDirectory("C:\\T");
  files.addDirectory("D:\\T");
  files.addFile(kInstall + "\\app.exe");
  files.addFile(kHeld, c.readOnly);
  files.addFile(kInstall + "\\bin\\other.dll");
  platform.addRunningFile(kSelf);
  files.namesGoAtOnce = c.namesGoAtOnce;
  if (c.hold == Hold::SharingDeletion) {
    files.node(kHeld).heldSharingDeletion = true;
  } else if (c.hold == Hold::NotSharingDeletion) {
    files.node(kHeld).busyUntil = std::chrono::milliseconds::max();
  }
}

std::vector<std::string> leftOfInstall(testing::FakePlatform& platform) {
  std::vector<std::string> left;
  for (const std::string& path : platform.files().paths()) {
    if (samePath(path, kInstall) || pathIsWithin(path, kInstall)) {
      left.push_back(path);
    }
  }
  return left;
}

std::size_t namesIn(testing::FakePlatform& platform, const std::string& folder,
                    bool (*form)(std::string_view)) {
  const std::vector<std::string> names = platform.files().childrenOf(folder);
  return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), form));
}

TEST(HeldFiles, AFileHeldSharingDeletionLeavesItsFolderAtOnce) {
  const std::string bin = kInstall + "\\bin";
  const std::vector<HeldCase> cases = {
      {"classic: it waits in the temp folder, marked, and every folder goes",
       "C:\\T",
       false,
       Hold::SharingDeletion,
       false,
       "",
       {},
       1},
      {"the same, read-only", "C:\\T", false, Hold::SharingDeletion, true, "", {}, 1},
      {"extended: its name goes at once, nothing moves", "C:\\T", true, Hold::SharingDeletion},
      // Marked where it is, as it always was: its folder stays until it is
      // let go, and is the one warning.
      {"classic, the temp folder on another volume",
       "D:\\T",
       false,
       Hold::SharingDeletion,
       false,
       bin + ": The directory is not empty.",
       {kInstall, bin, kHeld, kSelf},
       0,
       3},
      {"classic, no temp folder",
       "",
       false,
       Hold::SharingDeletion,
       false,
       bin + ": The directory is not empty.",
       {kInstall, bin, kHeld, kSelf},
       0,
       3},
      // Neither deleted nor moved while it is held; it never leaves.
      {"a hold that does not share deletion",
       "C:\\T",
       false,
       Hold::NotSharingDeletion,
       false,
       kHeld + ": The file is in use.",
       {kInstall, bin, kHeld, kSelf},
       0,
       4},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, c);
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    EXPECT_EQ(platform.err, c.warning.empty() ? ""
                                              : "Warning removing installation directory: remove " +
                                                    c.warning + "\n");
    EXPECT_EQ(leftOfInstall(platform), c.left);
    const std::string temp = c.tmp.empty() ? "C:\\T" : c.tmp;
    EXPECT_EQ(namesIn(platform, temp, isHeldFileName), c.heldNames);
    // The held file is never taken for the running file: that one is parked
    // under its own name, alone, whenever it could go.
    EXPECT_EQ(namesIn(platform, temp, isParkedFileName), c.left.empty() ? 1U : 0U);
    // No move is even tried where it could be of no use.
    for (const std::string& line : platform.log) {
      if (c.tmp.empty() || c.namesGoAtOnce || c.hold == Hold::NotSharingDeletion) {
        EXPECT_FALSE(line.starts_with("move " + kHeld)) << line;
      }
    }
    platform.files().letGo();
    EXPECT_EQ(namesIn(platform, temp, isHeldFileName), 0U);
    EXPECT_EQ(leftOfInstall(platform).size(), c.leftOnceLetGo);
  }
}

// Another name of the running file, held by a scanner: it moves out, cannot
// be deleted there, and is back in its place; it then goes as every name of
// the running file goes, parked under the running file's own names.
TEST(HeldFiles, TheRunningFileHeldSharingDeletionIsParkedAsTheRunningFile) {
  const std::string link = kInstall + "\\bin\\uninstall-copy.exe";
  testing::FakePlatform platform;
  stage(platform, {"", "C:\\T", false, Hold::None});
  platform.files().addHardLink(link, kSelf);
  platform.files().node(link).heldSharingDeletion = true;
  removeInstallation(platform, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(leftOfInstall(platform), std::vector<std::string>{});
  EXPECT_EQ(namesIn(platform, "C:\\T", isHeldFileName), 0U);
  EXPECT_EQ(namesIn(platform, "C:\\T", isParkedFileName), 2U);
}

// A held file's name is taken by an earlier run's, still held: the next one.
TEST(HeldFiles, MovesUnderAFreeName) {
  testing::FakePlatform platform;
  stage(platform, {"", "C:\\T", false, Hold::SharingDeletion});
  platform.files().addFile("C:\\T\\" + heldFileName(4242, 0));
  platform.files().node("C:\\T\\" + heldFileName(4242, 0)).heldSharingDeletion = true;
  platform.files().node("C:\\T\\" + heldFileName(4242, 0)).deletePending = true;
  removeInstallation(platform, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(leftOfInstall(platform), std::vector<std::string>{});
  EXPECT_TRUE(platform.files().exists("C:\\T\\" + heldFileName(4242, 1)));
}

// What an earlier run moved out of a hold goes with the next run's sweep,
// once nobody holds it; until then it stays, silently.
TEST(HeldFiles, TheSweepTakesWhatIsNoLongerHeld) {
  testing::FakePlatform platform;
  stage(platform, {"", "C:\\T", false, Hold::None});
  const std::string letGo = "C:\\T\\" + heldFileName(17, 0);
  const std::string stillHeld = "C:\\T\\" + heldFileName(18, 0);
  platform.files().addFile(letGo);
  platform.files().addFile(stillHeld);
  platform.files().node(stillHeld).busyUntil = std::chrono::milliseconds::max();
  removeInstallation(platform, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(platform.err, "");
  EXPECT_FALSE(platform.files().exists(letGo));
  EXPECT_TRUE(platform.files().exists(stillHeld));
}

}  // namespace
}  // namespace nuvra

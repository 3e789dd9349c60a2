#include "remove_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileSystem;
using testing::WalkStep;

class RemoveTreeTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  FakeFileSystem fs{log};
  Patience patience{fs.clock};
  const std::string root = "C:\\L\\nuvra";

  // A small installation beside a neighbour that must survive.
  void stageInstall() {
    fs.addFile(root + "\\app.exe");
    fs.addFile(root + "\\resources\\app.asar");
    fs.addFile(root + "\\resources\\locales\\en.pak");
    fs.addDirectory(root + "\\empty");
    fs.addFile("C:\\L\\nuvra-data\\keep.txt");
  }

  std::optional<Error> remove(const std::string& path) {
    return removeTree(fs, patience, path).failure;
  }

  [[nodiscard]] bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST_F(RemoveTreeTest, RemovesEverythingBelowAndTheRootItself) {
  stageInstall();
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_EQ(fs.paths(), (std::vector<std::string>{"C:\\L", "C:\\L\\nuvra-data",
                                                  "C:\\L\\nuvra-data\\keep.txt"}));
}

TEST_F(RemoveTreeTest, AMissingRootIsSuccessWithoutFurtherCalls) {
  fs.addDirectory("C:\\L");
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_EQ(log, std::vector<std::string>{"open " + root});
  // Its folder missing too: the same.
  log.clear();
  EXPECT_EQ(remove("C:\\M\\nuvra"), std::nullopt);
}

TEST_F(RemoveTreeTest, NeverFollowsLinks) {
  // The targets live outside the tree; only the links inside it go.
  fs.addFile("C:\\Users\\user\\Documents\\precious.txt");
  fs.addFile(root + "\\bin\\app.exe");
  fs.addLink(root + "\\docs", EntryType::DirectoryLink, "C:\\Users\\user\\Documents");
  fs.addLink(root + "\\bin\\tool.exe", EntryType::FileLink,
             "C:\\Users\\user\\Documents\\precious.txt");
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
  EXPECT_TRUE(fs.exists("C:\\Users\\user\\Documents\\precious.txt"));
  EXPECT_TRUE(logged("rmdir " + root + "\\docs"));
  EXPECT_TRUE(logged("delete " + root + "\\bin\\tool.exe"));
}

TEST_F(RemoveTreeTest, ARootThatIsALinkLosesOnlyTheLink) {
  fs.addFile("C:\\Data\\precious.txt");
  fs.addLink(root, EntryType::DirectoryLink, "C:\\Data");
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
  EXPECT_TRUE(fs.exists("C:\\Data\\precious.txt"));
  EXPECT_EQ(log, (std::vector<std::string>{"open " + root, "open C:\\L", "rmdir " + root}));
}

// Someone swaps an entry of the tree for a link to a folder outside it while
// the walk runs, at each step of the walk. Whatever the moment, the link's
// target and everything in it survive; the walk removes the link (or what
// it still holds) and reports only what really stays.
TEST_F(RemoveTreeTest, ALinkSwappedInAtAnyStepIsNeverFollowed) {
  struct Case {
    const char* why;
    WalkStep step;
    std::string swapped;  // relative to the root
    EntryType link;
    std::string failure;  // "" when everything of the tree goes
  };
  const std::vector<Case> cases = {
      // Listed as a directory, then a junction before it is opened: the open
      // through the parent shows a link, which is removed itself.
      {"directory, after the listing", WalkStep::Listed, "\\sub", EntryType::DirectoryLink, ""},
      // Opened already: the walk keeps to the directory it holds, wherever it
      // was moved, and empties that; the junction left in its place keeps the
      // root from going, and that is what is reported.
      {"directory, after the open", WalkStep::Opened, "\\sub", EntryType::DirectoryLink,
       "remove C:\\L\\nuvra: The directory is not empty."},
      // A file, swapped for a link just before its removal: the link goes.
      {"file, before the removal", WalkStep::Removing, "\\sub\\file.txt", EntryType::FileLink, ""},
      // A file swapped for a junction: the junction goes, not the folder.
      {"file for a junction, before the removal", WalkStep::Removing, "\\sub\\file.txt",
       EntryType::DirectoryLink, ""},
      // A directory swapped for a junction just before its own removal: the
      // walk removes the directory it holds, now elsewhere; the junction
      // keeps its parent from going.
      {"directory, before the removal", WalkStep::Removing, "\\sub\\deeper",
       EntryType::DirectoryLink, "remove C:\\L\\nuvra\\sub: The directory is not empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> caseLog;
    FakeFileSystem files{caseLog};
    Patience casePatience{files.clock};
    files.addFile("C:\\Secret\\a.txt");
    files.addFile("C:\\Secret\\inner\\b.txt");
    files.addFile(root + "\\sub\\file.txt");
    files.addDirectory(root + "\\sub\\deeper");
    files.addFile(root + "\\z.txt");
    bool swapped = false;
    files.onStep = [&](WalkStep step, const std::string& path) {
      if (!swapped && step == c.step && path == root + c.swapped) {
        swapped = true;
        files.replaceWithLink(path, "C:\\Moved\\it", c.link, "C:\\Secret");
      }
    };
    const std::optional<Error> failure = removeTree(files, casePatience, root).failure;
    EXPECT_TRUE(swapped);
    EXPECT_EQ(failure ? failure->text() : "", c.failure);
    EXPECT_TRUE(files.exists("C:\\Secret\\a.txt"));
    EXPECT_TRUE(files.exists("C:\\Secret\\inner\\b.txt"));
    EXPECT_FALSE(files.exists(root + "\\z.txt"));
    EXPECT_EQ(files.exists(root), !c.failure.empty());
  }
}

TEST_F(RemoveTreeTest, AnEntryThatVanishesCountsAsRemoved) {
  stageInstall();
  fs.onStep = [&](WalkStep step, const std::string& path) {
    // Someone else removes a file between the listing and its removal, and a
    // whole folder between the listing and its opening.
    if (step == WalkStep::Listed && (path == root + "\\app.exe" || path == root + "\\resources")) {
      fs.erase(path);
    }
  };
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
}

// An entry whose deletion another remover has already set going answers
// "delete pending": it counts as removed, without a wait of its own and
// without a word. Where its name lingers until the other side lets go, its
// folder cannot go before: that folder is waited for, and reported only if
// the name outlasts the wait.
TEST_F(RemoveTreeTest, AnEntryAnotherRemoverIsDeletingCountsAsRemoved) {
  struct Case {
    const char* why;
    std::string pending;                // relative to the root
    std::chrono::milliseconds letGoAt;  // 0: never
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a file, let go during the wait", "\\resources\\app.asar", 40ms, ""},
      {"a folder, let go during the wait", "\\resources\\locales", 40ms, ""},
      {"a file, held past the wait", "\\resources\\app.asar", std::chrono::milliseconds::zero(),
       "remove C:\\L\\nuvra\\resources: The directory is not empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> caseLog;
    FakeFileSystem files{caseLog};
    Patience casePatience{files.clock};
    files.addFile(root + "\\app.exe");
    files.addFile(root + "\\resources\\app.asar");
    files.addFile(root + "\\resources\\locales\\en.pak");
    const std::string pending = root + c.pending;
    files.node(pending).deletePending = true;
    files.onStep = [&](WalkStep step, const std::string& path) {
      // The other side closes its handle: the lingering name goes.
      if (step == WalkStep::Removing && c.letGoAt > std::chrono::milliseconds::zero() &&
          files.clock.elapsed >= c.letGoAt && files.exists(pending) &&
          path == root + "\\resources") {
        files.erase(pending);
      }
    };
    const std::optional<Error> failure = removeTree(files, casePatience, root).failure;
    EXPECT_EQ(failure ? failure->text() : "", c.failure);
    EXPECT_FALSE(files.exists(root + "\\app.exe"));
    // No retries of the pending entry itself.
    EXPECT_EQ(std::count_if(caseLog.begin(), caseLog.end(),
                            [&](const std::string& line) { return line.ends_with(pending); }),
              1);
  }
}

TEST_F(RemoveTreeTest, ReadOnlyEntriesAreRemoved) {
  fs.addDirectory(root, /*readOnly=*/true);
  fs.addFile(root + "\\plain.txt");
  fs.addFile(root + "\\locked.txt", /*readOnly=*/true);
  fs.addFile("C:\\U\\Desktop\\Nuvra.lnk", /*readOnly=*/true);
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_EQ(removeEntry(fs, "C:\\U\\Desktop\\Nuvra.lnk", {}, nullptr), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
  EXPECT_FALSE(fs.exists("C:\\U\\Desktop\\Nuvra.lnk"));
  EXPECT_TRUE(logged("remove-read-only " + root + "\\locked.txt"));
  EXPECT_TRUE(logged("remove-read-only " + root));
  EXPECT_TRUE(logged("delete " + root + "\\plain.txt"));
}

TEST_F(RemoveTreeTest, AReadOnlyEntryThatStaysKeepsItsAttribute) {
  fs.addFile(root + "\\in-use.dll", /*readOnly=*/true);
  fs.node(root + "\\in-use.dll").deleteFailure =
      SystemError{kErrorSharingViolation, "The file is in use."};
  const std::optional<Error> failure = remove(root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove " + root + "\\in-use.dll: The file is in use.");
  EXPECT_TRUE(fs.node(root + "\\in-use.dll").readOnly);
}

TEST_F(RemoveTreeTest, ReportsTheFirstFailureAndRemovesTheRest) {
  stageInstall();
  fs.addFile(root + "\\resources\\running.dll");
  fs.addFile(root + "\\z-locked.txt");
  const SystemError inUse{kErrorSharingViolation, "The file is in use."};
  fs.node(root + "\\resources\\running.dll").deleteFailure = inUse;
  fs.node(root + "\\z-locked.txt").deleteFailure = inUse;

  const std::optional<Error> failure = remove(root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove " + root + "\\resources\\running.dll: The file is in use.");
  EXPECT_EQ(failure->code, kErrorSharingViolation);
  // What blocks stays with its ancestors; everything else is gone.
  EXPECT_EQ(fs.paths(),
            (std::vector<std::string>{"C:\\L", root, "C:\\L\\nuvra-data",
                                      "C:\\L\\nuvra-data\\keep.txt", root + "\\resources",
                                      root + "\\resources\\running.dll", root + "\\z-locked.txt"}));
}

TEST_F(RemoveTreeTest, AnUnlistableDirectoryIsReportedAndTheWalkGoesOn) {
  stageInstall();
  fs.addFile(root + "\\secret\\x");
  fs.node(root + "\\secret").listFailure = SystemError{kErrorAccessDenied, "Access denied."};
  const std::optional<Error> failure = remove(root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "open directory " + root + "\\secret: Access denied.");
  EXPECT_FALSE(fs.exists(root + "\\app.exe"));
  EXPECT_TRUE(fs.exists(root + "\\secret\\x"));
}

// Entries held for a moment are tried again on a Fibonacci backoff from
// 10 ms; the whole run waits no more than the budget, and a file held for
// good costs it once.
TEST_F(RemoveTreeTest, WaitsForWhatIsHeldForAMomentWithinTheBudget) {
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> held;  // path, until
    std::optional<std::uint32_t> busyCode;  // the refusal, sharing violation by default
    std::string failure;
    std::chrono::milliseconds waited;
  };
  const std::string a = root + "\\a.dll";
  const std::string b = root + "\\sub\\b.dll";
  const std::vector<Case> cases = {
      {"nothing held: no wait", {}, std::nullopt, "", 0ms},
      // Tried at 0, then after 10, 10, 20, 30, 50, 80, 130 (330 ms in all).
      {"held for 300 ms", {{a, 300ms}}, std::nullopt, "", 330ms},
      {"access denied for a moment", {{a, 40ms}}, kErrorAccessDenied, "", 40ms},
      // A directory whose last entry is on its way out.
      {"a directory not yet empty", {{root + "\\sub", 25ms}}, kErrorDirNotEmpty, "", 40ms},
      // Refused for good at once, not for a moment: neither it nor the
      // folder it keeps is waited for.
      {"refused for good at once", {{a, 1h}}, 87, "remove " + a + ": Refused for now.", 0ms},
      // Held for good: the budget once, then the failure as before.
      {"held for good",
       {{a, 1h}},
       std::nullopt,
       "remove " + a + ": The file is in use.",
       Patience::kBudget},
      // Two held for good in different folders: still the budget once.
      {"two held for good",
       {{b, 1h}, {a, 1h}},
       std::nullopt,
       "remove " + a + ": The file is in use.",
       Patience::kBudget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> caseLog;
    FakeFileSystem files{caseLog};
    Patience casePatience{files.clock};
    files.addFile(a);
    files.addFile(b);
    for (const auto& [path, until] : c.held) {
      files.node(path).busyUntil = until;
      if (c.busyCode) {
        files.node(path).busy = SystemError{*c.busyCode, "Refused for now."};
      }
    }
    const std::optional<Error> failure = removeTree(files, casePatience, root).failure;
    EXPECT_EQ(failure ? failure->text() : "", c.failure);
    EXPECT_EQ(files.clock.elapsed, c.waited);
    EXPECT_EQ(files.exists(a), !c.failure.empty());
  }
}

// However the retries fall, the failure reported is the one a single walk
// in the same order meets first: here the earlier entry is refused for a
// moment at first and for good later, while a later entry fails at once.
TEST_F(RemoveTreeTest, TheFailureReportedDoesNotDependOnRetries) {
  const std::string early = root + "\\a-early.dll";
  const std::string late = root + "\\z-late.dll";
  fs.addFile(early);
  fs.addFile(late);
  fs.node(early).busyUntil = std::chrono::hours(1);
  fs.node(late).deleteFailure = SystemError{87, "The parameter is incorrect."};
  const std::optional<Error> failure = remove(root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove " + early + ": The file is in use.");
}

// The failure reported is the first in the walk's order, even when it is
// settled only after a later one, and exactly the entries that stand stay.
// The tree mixes entries refused for good (with and without waiting),
// refused for a moment, vanishing, in several directories.
TEST_F(RemoveTreeTest, TheFirstFailureInTheWalksOrderIsReported) {
  const auto stage = [this](FakeFileSystem& files) {
    for (const std::string dir : {"", "\\b", "\\b\\x", "\\d"}) {
      for (int i = 0; i < 12; ++i) {
        files.addFile(root + dir + "\\f" + std::to_string(i) + ".txt");
      }
    }
    const SystemError inUse{kErrorSharingViolation, "The file is in use."};
    const SystemError invalid{87, "The parameter is incorrect."};
    // The first to stand, met before the walk goes into b\\x, but settled only
    // after the failure there.
    files.node(root + "\\b\\f3.txt").deleteFailure = inUse;
    files.node(root + "\\b\\x\\f9.txt").deleteFailure = invalid;  // no waiting for it
    files.node(root + "\\d\\f0.txt").deleteFailure = invalid;
    files.node(root + "\\f11.txt").deleteFailure = inUse;
    files.node(root + "\\b\\f7.txt").busyUntil = 20ms;  // goes on a retry
    files.node(root + "\\d\\f5.txt").busyUntil = 30ms;
    files.onStep = [&files, this](WalkStep step, const std::string& path) {
      if (step == WalkStep::Listed && path == root + "\\d\\f8.txt") {
        files.erase(path);  // someone else was quicker
      }
    };
  };
  const std::vector<std::string> stays = {"C:\\L",           root,
                                          root + "\\b",      root + "\\b\\f3.txt",
                                          root + "\\b\\x",   root + "\\b\\x\\f9.txt",
                                          root + "\\d",      root + "\\d\\f0.txt",
                                          root + "\\f11.txt"};
  const std::string first = "remove " + root + "\\b\\f3.txt: The file is in use.";

  stage(fs);
  const std::optional<Error> failure = remove(root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), first);
  EXPECT_EQ(fs.paths(), stays);
}

TEST_F(RemoveTreeTest, DepthDoesNotExhaustTheStack) {
  std::string deep = root;
  for (int i = 0; i < 5000; ++i) {
    deep += "\\d";
  }
  fs.addFile(deep + "\\leaf.txt");
  EXPECT_EQ(remove(root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
}

TEST_F(RemoveTreeTest, RemoveEntryReportsAMissingFolderOnly) {
  // A missing file is what was wanted; a folder that cannot be read is not.
  fs.addDirectory("C:\\U\\Desktop");
  EXPECT_EQ(removeEntry(fs, "C:\\U\\Desktop\\Nuvra.lnk", {}, nullptr), std::nullopt);
  fs.addFile("C:\\U\\Locked\\Nuvra.lnk");
  fs.node("C:\\U\\Locked\\Nuvra.lnk").deleteFailure = SystemError{kErrorAccessDenied, "No."};
  const std::optional<Error> failure = removeEntry(fs, "C:\\U\\Locked\\Nuvra.lnk", {}, nullptr);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove C:\\U\\Locked\\Nuvra.lnk: No.");
}

}  // namespace
}  // namespace nuvra

#include "remove_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "fake_platform.h"

namespace nuvra {
namespace {

using testing::FakeFileSystem;

class RemoveTreeTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;
  FakeFileSystem fs{log};
  const std::string root = "C:\\L\\nuvra";

  // A small installation beside a neighbour that must survive.
  void stageInstall() {
    fs.addFile(root + "\\app.exe");
    fs.addFile(root + "\\resources\\app.asar");
    fs.addFile(root + "\\resources\\locales\\en.pak");
    fs.addDirectory(root + "\\empty");
    fs.addFile("C:\\L\\nuvra-data\\keep.txt");
  }
};

TEST_F(RemoveTreeTest, RemovesEverythingBelowAndTheRootItself) {
  stageInstall();
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_EQ(fs.paths(), (std::vector<std::string>{"C:\\L", "C:\\L\\nuvra-data",
                                                  "C:\\L\\nuvra-data\\keep.txt"}));
}

TEST_F(RemoveTreeTest, AMissingRootIsSuccessWithoutFurtherCalls) {
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_EQ(log, std::vector<std::string>{"stat " + root});
}

TEST_F(RemoveTreeTest, ARelativeRootResolvesAgainstTheCurrentDirectory) {
  fs.workingDirectory = "C:\\work\\cwd";
  fs.addFile("C:\\work\\nuvra\\a");
  EXPECT_EQ(removeTree(fs, "..\\nuvra"), std::nullopt);
  EXPECT_FALSE(fs.exists("C:\\work\\nuvra"));
}

TEST_F(RemoveTreeTest, NeverFollowsLinks) {
  // The targets live outside the tree; only the links inside it go.
  fs.addFile("C:\\Users\\user\\Documents\\precious.txt");
  fs.addFile(root + "\\bin\\app.exe");
  fs.addLink(root + "\\docs", EntryType::DirectoryLink);  // a junction to Documents
  fs.addLink(root + "\\bin\\tool.exe", EntryType::FileLink);
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
  EXPECT_TRUE(fs.exists("C:\\Users\\user\\Documents\\precious.txt"));
  for (const std::string& line : log) {
    EXPECT_NE(line, "list " + root + "\\docs") << "a link must not be listed";
  }
  EXPECT_NE(std::find(log.begin(), log.end(), "rmdir " + root + "\\docs"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "delete " + root + "\\bin\\tool.exe"), log.end());
}

TEST_F(RemoveTreeTest, ARootThatIsALinkLosesOnlyTheLink) {
  fs.addLink(root, EntryType::DirectoryLink);
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_EQ(log, (std::vector<std::string>{"stat " + root, "rmdir " + root}));
}

// The calls that name `path`, in order.
std::vector<std::string> callsOn(const std::vector<std::string>& log, const std::string& path) {
  std::vector<std::string> calls;
  for (const std::string& line : log) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos && line.substr(space + 1) == path) {
      calls.push_back(line);
    }
  }
  return calls;
}

TEST_F(RemoveTreeTest, ReadOnlyEntriesAreRemovedWithOneCallEach) {
  fs.addDirectory(root, /*readOnly=*/true);
  fs.addFile(root + "\\plain.txt");
  fs.addFile(root + "\\locked.txt", /*readOnly=*/true);
  fs.addFile("C:\\U\\Desktop\\Nuvra.lnk", /*readOnly=*/true);
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_EQ(removeFile(fs, "C:\\U\\Desktop\\Nuvra.lnk"), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
  EXPECT_FALSE(fs.exists("C:\\U\\Desktop\\Nuvra.lnk"));

  const struct {
    std::string path;
    std::vector<std::string> calls;
  } rows[] = {
      // The listing said read-only: a plain attempt would only be refused.
      {root + "\\locked.txt", {"remove-read-only " + root + "\\locked.txt"}},
      // Its directory, read-only too, goes the same way once emptied.
      {root, {"stat " + root, "list " + root, "remove-read-only " + root}},
      // A plain file never pays for the attribute.
      {root + "\\plain.txt", {"delete " + root + "\\plain.txt"}},
      // Without a listing, the attribute is looked at only after a refusal.
      {"C:\\U\\Desktop\\Nuvra.lnk",
       {"delete C:\\U\\Desktop\\Nuvra.lnk", "stat C:\\U\\Desktop\\Nuvra.lnk",
        "remove-read-only C:\\U\\Desktop\\Nuvra.lnk"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(callsOn(log, row.path), row.calls) << row.path;
  }
}

TEST_F(RemoveTreeTest, AReadOnlyEntryThatStaysKeepsItsAttribute) {
  fs.addFile(root + "\\in-use.dll", /*readOnly=*/true);
  fs.node(root + "\\in-use.dll").deleteFailure =
      SystemError{testing::kErrorSharingViolation, "The file is in use."};
  const std::optional<Error> failure = removeTree(fs, root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove " + root + "\\in-use.dll: The file is in use.");
  EXPECT_TRUE(fs.node(root + "\\in-use.dll").readOnly);
}

TEST_F(RemoveTreeTest, ReportsTheFirstFailureAndRemovesTheRest) {
  stageInstall();
  fs.addFile(root + "\\resources\\running.dll");
  fs.addFile(root + "\\z-locked.txt");
  const SystemError inUse{testing::kErrorSharingViolation, "The file is in use."};
  fs.node(root + "\\resources\\running.dll").deleteFailure = inUse;
  fs.node(root + "\\z-locked.txt").deleteFailure = inUse;

  const std::optional<Error> failure = removeTree(fs, root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "remove " + root + "\\resources\\running.dll: The file is in use.");
  EXPECT_EQ(failure->code, testing::kErrorSharingViolation);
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
  const std::optional<Error> failure = removeTree(fs, root);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "open directory " + root + "\\secret: Access denied.");
  EXPECT_FALSE(fs.exists(root + "\\app.exe"));
  EXPECT_TRUE(fs.exists(root + "\\secret\\x"));
}

TEST_F(RemoveTreeTest, DepthDoesNotExhaustTheStack) {
  std::string deep = root;
  for (int i = 0; i < 5000; ++i) {
    deep += "\\d";
  }
  fs.addFile(deep + "\\leaf.txt");
  EXPECT_EQ(removeTree(fs, root), std::nullopt);
  EXPECT_FALSE(fs.exists(root));
}

TEST_F(RemoveTreeTest, RemoveFileReportsAMissingFile) {
  EXPECT_TRUE(removeFile(fs, "C:\\U\\Desktop\\Nuvra.lnk").has_value());
}

}  // namespace
}  // namespace nuvra

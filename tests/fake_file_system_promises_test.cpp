// The promises of file_system_promises.h, held to the fake file system that
// every unit test and sweep of the core runs on.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "file_system_promises.h"
#include "patience.h"
#include "remove_tree.h"

namespace nuvra::testing {
namespace {

// The fake, staged as the suite asks. What someone else does is what the
// fake's nodes say of them.
class FakeWorld {
 public:
  FakeWorld() { files_.addDirectory(root()); }

  FileSystem& fileSystem() { return files_; }
  [[nodiscard]] std::string root() const { return "C:\\promises"; }

  void makeDirectory(const std::string& path) { files_.addDirectory(path); }
  void makeFile(const std::string& path, ReadOnly readOnly) {
    files_.addFile(path, readOnly == ReadOnly::Yes);
  }
  void makeHardLink(const std::string& path, const std::string& existing) {
    files_.addHardLink(path, existing);
  }
  void removeBehindTheBack(const std::string& path) { files_.erase(path); }
  bool exists(const std::string& path) { return files_.exists(path); }
  bool isReadOnly(const std::string& path) {
    return files_.exists(path) && files_.node(path).readOnly;
  }

  Hold holdWithoutSharing(const std::string& path) {
    files_.node(path).busy =
        SystemError{kErrorSharingViolation, "The file is in use by another process."};
    files_.node(path).busyUntil = std::chrono::milliseconds::max();
    return letGo([this, path] {
      if (files_.exists(path)) {
        files_.node(path).busyUntil = std::chrono::milliseconds(0);
      }
    });
  }
  // The fake takes a name away at once, whoever else holds the file.
  Hold holdSharingDeletion(const std::string& /*path*/) { return std::make_shared<int>(0); }
  Hold deleteWhileHolding(const std::string& path) {
    files_.node(path).deletePending = true;
    return letGo([this, path] { files_.erase(path); });
  }
  bool answersDeletePending() { return true; }
  Hold runFrom(const std::string& path) {
    files_.addFile(path);
    files_.runningFile = files_.node(path).file;
    return letGo([this] { files_.runningFile.reset(); });
  }
  void writeMore(const std::string& path) { files_.node(path).size += 5; }
  void touch(const std::string& path) { ++files_.node(path).lastWrite; }
  std::optional<std::string> otherVolume(std::string& /*whyNot*/) {
    files_.addDirectory("D:\\promises");
    return "D:\\promises";
  }
  // Made as Windows makes the first: the name's first six characters, "~1"
  // and the extension's first three, in capitals.
  std::optional<std::string> shortPath(const std::string& path, std::string& /*whyNot*/) {
    const std::size_t slash = path.rfind('\\');
    const std::string name = path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    std::string shortName = name.substr(0, std::min<std::size_t>(dot, 6)) + "~1";
    if (dot != std::string::npos) {
      shortName += name.substr(dot, 4);
    }
    std::transform(shortName.begin(), shortName.end(), shortName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string shortened = path.substr(0, slash + 1) + shortName;
    files_.shortNames[shortened] = path;
    return shortened;
  }
  bool writesShortNamesOut() { return true; }
  std::optional<std::string> otherPathTo(const std::string& folder, const std::string& volume,
                                         std::string& /*whyNot*/) {
    files_.aliases[volume] = "C:";
    return volume + folder.substr(2);
  }
  std::string makeLink(const std::string& path, const std::string& target, EntryType type) {
    files_.addLink(path, type, target);
    return {};
  }
  NamesGo namesGo() {
    ::testing::Test::RecordProperty("names_go", "at once (the fake)");
    return NamesGo::AtOnce;
  }

 private:
  template <typename Release>
  Hold letGo(Release release) {
    return {static_cast<void*>(&files_), [release](void*) { release(); }};
  }

  std::vector<std::string> log_;
  FakeFileSystem files_{log_};
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FileSystemPromises, FakeWorld);

// The fake's links reach their targets' entries, by a path through them and
// through a handle held on one, so that a walk through a link would show
// here. The walk takes the link alone, and nothing through it is even
// opened.
TEST(FakeLinks, AWalkNeverGoesThroughALink) {
  std::vector<std::string> log;
  FakeFileSystem files{log};
  files.addFile("C:\\Data\\inner\\precious.txt");
  files.addFile("C:\\L\\nuvra\\app.exe");
  files.addLink("C:\\L\\nuvra\\data", EntryType::DirectoryLink, "C:\\Data");
  ASSERT_TRUE(files.identity("C:\\L\\nuvra\\data\\inner\\precious.txt", LinkAtEnd::Open).ok());
  Result<OpenedEntry, SystemError> through =
      files.openEntry("C:\\L\\nuvra\\data", LinkAtEnd::Follow, OpenFor::ItsEntries);
  ASSERT_TRUE(through.ok() && through.value().directory);
  EXPECT_EQ(listEntries(*through.value().directory).count("inner"), 1U);
  const std::size_t before = log.size();
  Patience patience{files.clock};
  EXPECT_EQ(removeTree(files, patience, "C:\\L\\nuvra").failure, std::nullopt);
  EXPECT_FALSE(files.exists("C:\\L\\nuvra"));
  EXPECT_TRUE(files.exists("C:\\Data\\inner\\precious.txt"));
  for (std::size_t i = before; i < log.size(); ++i) {
    EXPECT_EQ(log[i].find("C:\\Data"), std::string::npos) << log[i];
    EXPECT_EQ(log[i].find("nuvra\\data\\"), std::string::npos) << log[i];
  }
}

}  // namespace
}  // namespace nuvra::testing

// The promises of file_system_promises.h, held to the fake file system that
// every unit test and sweep of the core runs on.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "file_system_promises.h"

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

}  // namespace
}  // namespace nuvra::testing

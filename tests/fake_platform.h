// A recording stand-in for the operating system: an in-memory file system
// with Windows' rules (read-only entries, links, non-empty directories), an
// environment, scripted standard input and a log of every call in order.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace nuvra::testing {

inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorDirNotEmpty = 145;
inline constexpr std::uint32_t kErrorNotSameDevice = 17;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

struct FakeNode {
  EntryType type = EntryType::File;
  bool readOnly = false;
  // Set to make every deletion of this entry fail (a file in use, say).
  std::optional<SystemError> deleteFailure;
  // Set to make listing this directory fail.
  std::optional<SystemError> listFailure;
};

class FakeFileSystem final : public FileSystem {
 public:
  explicit FakeFileSystem(std::vector<std::string>& log) : log_(log) {}

  // Staging. Parents are created as needed.
  void addDirectory(const std::string& path, bool readOnly = false);
  void addFile(const std::string& path, bool readOnly = false);
  // `type` is EntryType::FileLink or EntryType::DirectoryLink.
  void addLink(const std::string& path, EntryType type);
  FakeNode& node(const std::string& path) { return nodes_.at(path); }
  [[nodiscard]] bool exists(const std::string& path) const { return nodes_.count(path) != 0; }
  // Every path in the file system, sorted.
  [[nodiscard]] std::vector<std::string> paths() const;

  std::string workingDirectory = "C:\\cwd";

  Result<std::string, SystemError> absolutePath(const std::string& path) override;
  Result<EntryInfo, SystemError> stat(const std::string& path) override;
  DirectoryListing openDirectory(const std::string& path) override;
  Result<OpenedEntry, SystemError> openEntry(const std::string& path) override;
  std::optional<SystemError> deleteFile(const std::string& path) override;
  std::optional<SystemError> removeDirectory(const std::string& path) override;
  std::optional<SystemError> removeReadOnlyEntry(const std::string& path, EntryType type) override;
  DirectoryListing findEntries(const std::string& directory, std::string_view pattern) override;
  std::optional<SystemError> moveFile(const std::string& from, const std::string& to) override;
  std::optional<SystemError> createDirectory(const std::string& path) override;
  std::string longPathName(const std::string& path) override;
  Result<std::string, SystemError> currentDirectory() override;
  std::optional<SystemError> setCurrentDirectory(const std::string& path) override;

  [[nodiscard]] std::vector<std::string> childrenOf(const std::string& path) const;
  [[nodiscard]] EntryInfo infoOf(const std::string& path) const;

 private:
  void addNode(const std::string& path, FakeNode node);
  // The deletion rules without the log entry, shared with removeReadOnlyEntry.
  std::optional<SystemError> deleteNode(const std::string& path);
  std::optional<SystemError> removeDirectoryNode(const std::string& path);

  std::vector<std::string>& log_;
  std::map<std::string, FakeNode> nodes_;
};

// Fake time: sleeping only moves it on, and is logged.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::vector<std::string>& log) : log_(log) {}
  void sleep(std::chrono::milliseconds duration) override;
  std::chrono::milliseconds now{0};

 private:
  std::vector<std::string>& log_;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform() : fileSystem_(log), clock_(log) {}

  std::string environmentVariable(std::string_view name) override;
  void write(StdStream stream, std::string_view utf8) override;
  std::optional<std::string> readInput() override;
  FileSystem& fileSystem() override { return fileSystem_; }
  Clock& clock() override { return clock_; }
  void runAndWait(const std::string& program, const std::string& commandLine) override;
  bool inputIsConsole() override { return consoleInput; }
  void setInterruptPolicy(InterruptPolicy policy) override;
  std::optional<std::string> ownImagePath() override { return ownImage; }
  std::uint32_t processId() override { return 4242; }
  std::string systemDirectory() override { return "C:\\Windows\\System32"; }

  FakeFileSystem& files() { return fileSystem_; }

  // Standard input is a console: pieces are typed lines (or parts of one).
  bool consoleInput = false;
  // The running program's file. Staging it with addRunningImage also makes
  // it undeletable, as Windows keeps a running program's file.
  std::optional<std::string> ownImage;
  void addRunningImage(const std::string& path);

  std::map<std::string, std::string> environment;
  std::deque<std::string> input;  // pieces readInput hands out, then the end
  std::string out;
  std::string err;
  std::vector<std::string> log;  // every call, in order
  int reads = 0;

 private:
  FakeFileSystem fileSystem_;
  FakeClock clock_;
};

}  // namespace nuvra::testing

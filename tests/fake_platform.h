// A recording stand-in for the operating system: an in-memory file system
// with Windows' rules (names without regard to case, read-only entries,
// links, non-empty directories, handles that keep to their directory when it
// is renamed), an environment,
// scripted standard input, fake time and a log of every call in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interrupt_phase.h"
#include "platform.h"

namespace nuvra::testing {

// Fake time: sleeping only moves it on, and is logged.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::vector<std::string>& log) : log_(log) {}
  void sleep(std::chrono::milliseconds duration) override;
  std::chrono::milliseconds now() override { return elapsed; }
  std::chrono::milliseconds elapsed{0};

 private:
  std::vector<std::string>& log_;
};

// Paths in the order, and by the equality, in which Windows compares names:
// each code point in upper case, as NTFS looks a name up through its table
// of upper-case forms. A name keeps the case it was made with; any spelling
// that folds to it finds it. The fake's table covers ASCII, Latin-1, Latin
// Extended-A, and the Greek (but for the final sigma) and Cyrillic alphabets,
// the letters of names that differ only in case in practice; any other code
// point is its own upper case, so two names outside the table that Windows
// would take as one are two names here.
struct FoldedOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// Whether two names or paths are one to Windows, by that fold.
bool sameFolded(std::string_view a, std::string_view b);

struct FakeNode {
  EntryType type = EntryType::File;
  bool readOnly = false;
  // Set to make every deletion of this entry fail (a file in use, say).
  std::optional<SystemError> deleteFailure;
  // Set to make listing this directory fail.
  std::optional<SystemError> listFailure;
  // Deletion fails with `busy` until the clock reaches this time: a file
  // that a scanner or an indexer holds for a moment.
  std::chrono::milliseconds busyUntil{0};
  SystemError busy{kErrorSharingViolation, "The file is in use."};
  // Someone else has deleted it and still holds it open: its name stays
  // (and keeps its folder from going), and any open or removal of it
  // answers "delete pending".
  bool deletePending = false;
  // Someone else holds it open with every sharing mode (a virus scanner, the
  // search indexer): a removal takes it, but where names go only when the
  // last handle closes (FakeFileSystem::namesGoAtOnce false) it is only
  // marked, and its name stays, delete pending, until they let go.
  bool heldSharingDeletion = false;
  // Where a link points; path-based calls follow it in the middle of a path,
  // as Windows does.
  std::string target;
  std::uint64_t id = 0;  // this name's own, which follows it when it moves
  // The file this name is of: every hard link of one file shares it, and
  // it is what identity() reports (with the volume). A test may give two
  // files one number, as two file systems can.
  std::uint64_t file = 0;
  // What the handle says besides (see FileIdentity).
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;
};

// The steps of a walk at which a test may change the tree behind its back.
enum class WalkStep {
  Listed,    // a listing has just returned the entry
  Opened,    // the entry has just been opened through its directory
  Removing,  // the entry is about to be removed through its directory
};

class FakeFileSystem final : public FileSystem {
 public:
  explicit FakeFileSystem(std::vector<std::string>& log) : clock(log), log_(log) {}

  // Staging. Parents are created as needed.
  void addDirectory(const std::string& path, bool readOnly = false);
  void addFile(const std::string& path, bool readOnly = false);
  // `type` is EntryType::FileLink or EntryType::DirectoryLink.
  void addLink(const std::string& path, EntryType type, const std::string& target = {});
  // Another name, `path`, of the file at `existing`: a hard link.
  void addHardLink(const std::string& path, const std::string& existing);
  // What someone else does while a walk runs: the entry at `path` (with
  // everything below it) moves to `movedTo`, and a link to `target` takes
  // its place.
  void replaceWithLink(const std::string& path, const std::string& movedTo, EntryType type,
                       const std::string& target);
  void erase(const std::string& path);  // with everything below it
  FakeNode& node(const std::string& path) { return nodes_.at(path); }
  [[nodiscard]] bool exists(const std::string& path) const { return nodes_.count(path) != 0; }
  // Every path in the file system, as made, sorted byte by byte.
  [[nodiscard]] std::vector<std::string> paths() const;

  std::string workingDirectory = "C:\\cwd";
  // Short (8.3) names: a short path and the long one it stands for. Every
  // call that takes a path resolves them, as Windows does, and longPathName
  // writes them out.
  std::map<std::string, std::string> shortNames;
  // Other ways to reach a folder: an alias path and the folder it stands
  // for, as `subst X: C:\...` or the admin share \\localhost\C$ do. Every
  // call that takes a path reaches the folder's entries through it, but
  // longPathName leaves it as written, as Windows does.
  std::map<std::string, std::string> aliases;
  // Volume serial numbers by volume ("C:", "\\\\srv\\share"); any other
  // volume's is made from its name. 0 is Wine's answer for a file system
  // with no drive root of its own, and cloned disks share one.
  std::map<std::string, std::uint64_t, FoldedOrder> volumeSerials;
  // Whether a deleted name that someone else holds open leaves its folder at
  // once (the extended disposition) or only once they let go (the classic
  // one).
  bool namesGoAtOnce = true;
  // Whoever holds files sharing deletion lets go of them all: the names
  // marked meanwhile go.
  void letGo();
  // Folders the user may not enter: setCurrentDirectory is refused there.
  std::set<std::string> refusedDirectories;
  // Set to make every reading of an identity fail.
  std::optional<SystemError> identityFailure;
  // The running program's file: no name of it can be deleted, as Windows
  // keeps a mapped image, and every name of it can be moved.
  std::optional<std::uint64_t> runningFile;
  FakeClock clock;
  // Called at each step of a walk through a Directory, with the entry's path.
  std::function<void(WalkStep, const std::string&)> onStep;
  // Called after every change the program makes (an entry removed or moved,
  // the current directory set, a program run), with the change in the log.
  std::function<void()> afterChange;
  void changed() const {
    if (afterChange) {
      afterChange();
    }
  }

  Result<std::string, SystemError> absolutePath(const std::string& path) override;
  Result<EntryInfo, SystemError> stat(const std::string& path) override;
  Result<OpenedEntry, SystemError> openEntry(const std::string& path, LinkAtEnd link,
                                             OpenFor use) override;
  Result<FileIdentity, SystemError> identity(const std::string& path, LinkAtEnd link) override;
  std::string longPathName(const std::string& path) override;
  std::optional<SystemError> setCurrentDirectory(const std::string& path) override;

  [[nodiscard]] std::vector<std::string> childrenOf(const std::string& path) const;
  [[nodiscard]] EntryInfo infoOf(const std::string& path) const;
  // The identity of the entry at `path` (a path of the fake's own, as
  // resolvedPath gives it), or why it cannot be read; logged as `identity`.
  Result<FileIdentity, SystemError> identityAt(const std::string& path);
  // `path` with its short names written out and every alias and every link
  // in the middle followed, as Windows resolves a path; a link at the end is
  // left as it is.
  [[nodiscard]] std::string resolvedPath(const std::string& path) const;

  // For the fake's Directory: the current path of a node, the log, the
  // deletion rules, and the steps.
  [[nodiscard]] std::optional<std::string> pathOf(std::uint64_t id) const;
  std::optional<SystemError> removeNode(const std::string& path, const std::string& verb);
  // Directory::removeUnlessHeld of the entry at `path`.
  Result<Held, SystemError> removeUnlessHeld(const std::string& path);
  // Moves a file within its volume, as Windows does: never over an existing
  // entry, never to another volume. Onto another name of the same file it
  // reports success and changes nothing.
  std::optional<SystemError> moveNode(const std::string& from, const std::string& to);
  void step(WalkStep step, const std::string& path) const;
  void note(std::string line) { log_.push_back(std::move(line)); }

 private:
  void addNode(const std::string& spelled, FakeNode staged);
  // `path` with the part of it that exists spelled as it was made.
  [[nodiscard]] std::string asMade(const std::string& path) const;
  // `path` with its short names written out.
  [[nodiscard]] std::string longForm(const std::string& path) const;
  [[nodiscard]] std::vector<std::string> subtree(const std::string& path) const;

  std::vector<std::string>& log_;
  std::map<std::string, FakeNode, FoldedOrder> nodes_;
  std::map<std::uint64_t, std::string> paths_;  // where each node is now
  std::uint64_t nextId_ = 1;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform() : fileSystem_(log) {}

  std::string environmentVariable(std::string_view name) override;
  void write(StdStream stream, std::string_view utf8) override;
  std::optional<std::string> readInput() override;
  FileSystem& fileSystem() override { return fileSystem_; }
  Clock& clock() override { return fileSystem_.clock; }
  void runAndWait(const std::string& program, const std::string& commandLine) override;
  bool inputIsConsole() override { return consoleInput; }
  bool outputIsConsole() override { return consoleOutput; }
  void catchInterrupts() override;
  bool releaseInterrupts() override;
  void wipeOnInterrupt(std::string_view utf8) override { interruptWipe = utf8; }
  std::optional<std::string> runningFilePath() override { return startedAs; }
  std::uint32_t processId() override { return 4242; }
  std::string systemDirectory() override { return "C:\\Windows\\System32"; }
  std::string windowsDirectory() override { return "C:\\Windows"; }
  Result<bool, SystemError> currentUserKeyExists(std::string_view subkey) override;
  std::optional<SystemError> flushCurrentUserHive() override;

  FakeFileSystem& files() { return fileSystem_; }

  std::map<std::string, std::string> environment;
  std::deque<std::string> input;  // pieces readInput hands out, then the end
  std::string out;
  std::string err;
  std::vector<std::string> log;  // every call, in order
  int reads = 0;
  // Standard input is a console: pieces are typed lines (or parts of one).
  bool consoleInput = false;
  // Standard output is a console screen.
  bool consoleOutput = false;
  // The running program's file, by the path it was started by. Staging it
  // with addRunningFile also makes it undeletable under each of its names,
  // as Windows keeps a running program's file.
  std::optional<std::string> startedAs;
  void addRunningFile(const std::string& path);
  // The process ends, however it ends: its file may be deleted from now on,
  // wherever it is, and the next process starts afresh (in C:\cwd).
  void endProcess();

  // The current user's registry hive: the keys there, below HKEY_CURRENT_USER.
  std::set<std::string, std::less<>> userKeys;
  // Set to make every look at a key fail (its permissions refuse it, say).
  std::optional<SystemError> keyLookFailure;
  // Keys deleted since the hive was last written to disk: a power cut
  // brings them back (see powerCut).
  std::set<std::string, std::less<>> unsavedDeletions;
  // Set to make every flush of the hive fail.
  std::optional<SystemError> flushFailure;
  // The machine loses power: what the hive had not written is lost.
  void powerCut();
  // A program run here named reg.exe is the system's `reg`: its delete
  // command deletes the key, unless it refuses as it does under the policy
  // that disables the registry editing tools.
  bool regRefuses = false;
  // Called while a program runs, before it acts: what others do meanwhile.
  std::function<void()> whileRunning;

  // Ctrl+C, as the console delivers it: caught while the question is asked
  // (it ends the read in progress and every later one with nothing read),
  // and otherwise ending the process, which the fake records after writing
  // the wipe it was given for that moment.
  void interrupt();
  // What standard output is to end with should an interrupt end the process.
  std::string interruptWipe;
  // An interrupt that arrives as read number N (1 first) begins or waits.
  std::optional<int> interruptAtRead;
  // An interrupt that arrives after the answer, before the run goes ahead.
  bool interruptAfterAnswer = false;
  bool endedByInterrupt = false;

 private:
  std::unique_ptr<InterruptPhase> phase_ = std::make_unique<InterruptPhase>();
  FakeFileSystem fileSystem_;
};

}  // namespace nuvra::testing

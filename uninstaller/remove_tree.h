// Removal of files and directory trees, written against FileSystem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "platform.h"

namespace nuvra {

// How long, in all, one run may wait for entries that someone holds for a
// moment: a virus scanner or the search indexer opening a freshly touched
// file, or a deleted file lingering until its last handle closes. Waits
// follow a Fibonacci backoff from 10 ms until the budget is spent, so a file
// held for good costs the budget once, not once per entry.
class Patience {
 public:
  static constexpr std::chrono::milliseconds kBudget{2000};

  explicit Patience(Clock& clock, std::chrono::milliseconds budget = kBudget)
      : clock_(clock), remaining_(budget) {}

  // Waits before retry number `attempt` (0 first); false, without waiting,
  // once the budget is spent.
  bool waitBeforeRetry(unsigned attempt);

 private:
  Clock& clock_;
  std::chrono::milliseconds remaining_;
};

// Whether a failure to open, remove or move an entry says that it is gone,
// or that someone else has already set its deletion going (the application's
// updater cleaning up, a second uninstaller at work): what the user asked for
// has happened, and it counts as removed.
bool vanished(const SystemError& error);

// Told after each step of a removal how many entries it has taken away so
// far; may be empty.
using RemovalProgress = std::function<void(std::uint64_t removed)>;

// A file a removal leaves for last, by its names below the removal's root,
// one a level, the file's own last.
using KeptPath = std::vector<std::string>;

// The `which` of a kept file that no kept path names: another name of the
// running program's file, which the walk met on its way.
inline constexpr std::size_t kOtherNameOfRunningFile = static_cast<std::size_t>(-1);

// A kept file as the walk met it.
struct KeptEntry {
  std::string name;  // as its folder lists it
  EntryInfo listed;  // as the listing described it
  // The index of its path among those the walk was told to keep, or
  // kOtherNameOfRunningFile.
  std::size_t which;
};

// A folder that holds kept files, itself or below, still open on the walk's
// own handle.
struct KeptFolder {
  std::unique_ptr<Directory> directory;
  std::string path;
  std::vector<KeptEntry> files;  // the kept files right in it
};

struct TreeRemoval {
  // The first failure among what stands; what was kept on purpose is none.
  std::optional<Error> failure;
  // The folders that hold the kept files the walk met (plain files, behind
  // plain folders), innermost first, the root last; empty when it met none.
  std::vector<KeptFolder> kept;
};

// Removes `path` (absolute and normalised) and everything below it. A path that does not exist, and
// an entry that vanishes while the walk runs, count as removed. Links (name surrogates) are removed
// themselves and never followed, the root included; every directory is listed only through a handle
// that was opened without following a link and seen to be a plain directory, and every entry is
// opened and removed by its name through its parent's handle. Read-only
// entries are removed. An entry refused for a moment (in use, access denied,
// a directory not yet empty) is tried again within `patience`. On failure
// the walk goes on and removes what it can; the failure returned is the
// first, in the walk's order, among those that stand. Memory grows with the
// depth of the tree, not with the number of entries.
//
// The files that `keep` names, and the folders that hold them, are left in
// place and open (see removeKeptFolders). So is any other name of the file
// `runningFile` (the running program's), which Windows refuses to delete
// under every name it has: a hard link of it met on the way.
TreeRemoval removeTree(FileSystem& fileSystem, Patience& patience, const std::string& path,
                       const std::vector<KeptPath>& keep = {}, const RemovalProgress& progress = {},
                       const std::optional<FileIdentity>& runningFile = std::nullopt);

// Removes the kept folders, innermost first, through the walk's handles, once
// the kept files are out of them; the first that stays is the failure, and
// the folders after it stay with it.
std::optional<Error> removeKeptFolders(std::vector<KeptFolder>& kept, Patience& patience);

// Whether a refusal may last only a moment, so that trying again a little
// later may succeed: a file someone holds open, "access denied" for a reason
// other than the read-only attribute (which the platform deals with itself),
// and a directory whose last entries are still on their way out.
bool mayPass(const SystemError& error);

// Removes the entry `name` of `directory`, read-only or not; a refusal that
// may last only a moment is tried again within `patience` (which may be
// null: no retry then). The system's error when it stays.
std::optional<SystemError> removePatiently(Directory& directory, const std::string& name,
                                           EntryInfo listed, Patience* patience);

// Removes the entry at `path` (absolute and normalised) itself, by its name
// through its folder's handle, so that the entry goes and never what a link
// points to; the folder is reached as any path is, a link in it followed.
// `listed` is what is known of the entry. A missing entry counts as removed.
// `patience` may be null: no retry then.
std::optional<Error> removeEntry(FileSystem& fileSystem, const std::string& path, EntryInfo listed,
                                 Patience* patience);

}  // namespace nuvra

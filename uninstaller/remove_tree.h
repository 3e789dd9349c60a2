// Removal of files and directory trees, written against FileSystem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The absolute, normalised form of `path`: the current directory (or drive)
// in front of a relative one, then its elements folded lexically.
Result<std::string> absoluteCleanPath(FileSystem& fileSystem, const std::string& path);

// Told after each step of a removal how many entries it has taken away so
// far; may be empty.
using RemovalProgress = std::function<void(std::uint64_t removed)>;

// Removes `path` and everything below it. A path that does not exist, and an
// entry that vanishes while the walk runs, count as removed. Links (name
// surrogates) are removed themselves and never followed, the root included;
// every directory is listed only through a handle that was opened without
// following a link and seen to be a plain directory, and every entry is
// opened and removed by its name through its parent's handle. Read-only
// entries are removed. An entry refused for a moment (in use, access denied,
// a directory not yet empty) is tried again within `patience`. On failure
// the walk goes on and removes what it can; the failure returned is the one
// a single walk in the same order meets first among those that stand. Memory
// grows with the depth of the tree, not with the number of entries.
std::optional<Error> removeTree(FileSystem& fileSystem, Patience& patience, const std::string& path,
                                const RemovalProgress& progress = {});

// Removes one file (or link), read-only or not, through its folder.
std::optional<Error> removeFile(FileSystem& fileSystem, const std::string& path);

}  // namespace nuvra

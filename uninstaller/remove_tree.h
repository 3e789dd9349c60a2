// Removal of files and directory trees, written against FileSystem.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crew.h"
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

// How many threads the removal hands entries to, besides the walk's own.
// Chosen by measurement under Wine on two cores, against
// std::filesystem::remove_all (medians of 3 to 6 runs; several series):
//
//                          no helper      one helper
//   10,000 entries, idle   0.73 - 0.74    0.68 - 0.71
//   10,000 entries, busy   0.74 - 0.77    0.78 - 0.86
//   100,000 entries, idle  0.67           0.60 - 0.78
//   100,000 entries, busy  0.77           0.87 - 0.96
//
// ("busy": another program keeps one core busy; two and three helpers did
// worse than one even when idle.) Every deletion there is two requests to
// the single-threaded wineserver, which does the same work whoever asks; a
// helper only hides some of the wake-ups on an idle machine, and on a busy
// one it competes for the one free core with the wineserver it waits on.
// So none: the walk removes everything itself. The crew stays the one place
// where that is decided, and the walk's result does not depend on it, so a
// count measured on Windows, whose file systems do delete side by side, is
// a change of this number alone.
inline constexpr std::size_t kRemovalThreads = 0;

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
//
// The walk itself (listing, opening, the order of everything) is one thread;
// the removal of the entries that are not directories is handed to `crew`,
// whose threads may finish them in any order. What they find is taken up in
// the walk's order when the walk leaves their directory, so the result does
// not depend on the crew.
std::optional<Error> removeTree(FileSystem& fileSystem, Patience& patience, Crew& crew,
                                const std::string& path, const RemovalProgress& progress = {});

// Removes one file (or link), read-only or not, through its folder.
std::optional<Error> removeFile(FileSystem& fileSystem, const std::string& path);

}  // namespace nuvra

#include "remove_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "paths.h"

namespace nuvra {
namespace {

constexpr std::string_view kRemove = "remove";

// The failure reported is the one a single walk meets first: every attempt
// takes the next number when it is first made, and an entry tried again
// keeps its number, so what a retry decides later cannot change the order.
class FirstFailure {
 public:
  void note(std::uint64_t order, Error error) {
    if (!first_ || order < order_) {
      first_ = std::move(error);
      order_ = order;
    }
  }
  std::optional<Error> take() { return std::move(first_); }

 private:
  std::optional<Error> first_;
  std::uint64_t order_ = 0;
};

// An entry refused for a moment, to be tried again before its directory goes.
struct Pending {
  std::string name;
  EntryInfo listed;
  std::uint64_t order;
  SystemError error;
};

// One open directory on the way down.
struct Level {
  std::unique_ptr<Directory> directory;
  // cppcheck-suppress unusedStructMember ; read when the walk comes back up
  std::size_t pathLength;  // of the directory's own path in the walk's buffer
  // Which kept paths lead through here, one bit each: all of them at the
  // root, and at each folder below it those whose name at its depth it has.
  std::uint32_t keptPaths = 0;
  // The kept files right in it.
  std::vector<KeptEntry> keptFiles;
  std::vector<Pending> pending;
  bool blocked = false;    // something in it stays for good, so it stays too
  bool holdsKept = false;  // a kept file is in it or below: it stays, on purpose
};

class Walk {
 public:
  // One bit a kept path: a handful at most.
  static constexpr std::size_t kMaxKept = 32;

  Walk(Patience& patience, const RemovalProgress& progress, std::string root,
       const std::vector<KeptPath>& keep, const std::optional<FileIdentity>& runningFile)
      : patience_(patience),
        progress_(progress),
        path_(std::move(root)),
        keep_(keep),
        runningFile_(runningFile) {}

  TreeRemoval run(std::unique_ptr<Directory> root) {
    std::uint32_t all = 0;
    for (std::size_t i = 0; i < keep_.size() && i < kMaxKept; ++i) {
      if (!keep_[i].empty()) {
        all |= std::uint32_t{1} << i;
      }
    }
    enter(std::move(root), all);
    while (!levels_.empty()) {
      step();
      if (progress_) {
        progress_(removed_);
      }
    }
    return TreeRemoval{failures_.take(), std::move(kept_)};
  }

 private:
  void enter(std::unique_ptr<Directory> directory, std::uint32_t keptPaths) {
    levels_.push_back(Level{std::move(directory), path_.size(), keptPaths, {}, {}, false, false});
  }

  // The kept paths that lead through `name`, listed in the deepest
  // directory. Names compare as Windows compares them: the path of a running
  // program may be written in another letter case than the listing gives.
  [[nodiscard]] std::uint32_t keptPathsThrough(const Level& level, const std::string& name) const {
    const std::size_t depth = levels_.size() - 1;
    std::uint32_t through = 0;
    for (std::size_t i = 0; i < keep_.size() && i < kMaxKept; ++i) {
      if ((level.keptPaths & (std::uint32_t{1} << i)) != 0 && depth < keep_[i].size() &&
          sameName(name, keep_[i][depth])) {
        through |= std::uint32_t{1} << i;
      }
    }
    return through;
  }

  // Of `paths`, the kept paths that end at the deepest directory's entries.
  [[nodiscard]] std::uint32_t endingHere(std::uint32_t paths) const {
    std::uint32_t ending = 0;
    for (std::size_t i = 0; i < keep_.size() && i < kMaxKept; ++i) {
      if ((paths & (std::uint32_t{1} << i)) != 0 && keep_[i].size() == levels_.size()) {
        ending |= std::uint32_t{1} << i;
      }
    }
    return ending;
  }

  void step() {
    Level& level = levels_.back();
    std::optional<SystemError> listError;
    std::optional<DirEntry> entry = level.directory->next(listError);
    if (listError) {
      failures_.note(order_++, Error::fromSystem("read directory", path_, *listError));
      level.blocked = true;
    }
    if (!entry) {
      leave();
      return;
    }
    const std::uint32_t through = keptPathsThrough(level, entry->name);
    const std::uint32_t ending = endingHere(through);
    if (ending != 0 && entry->info.type == EntryType::File) {
      // A kept file itself: left where it is, for the caller.
      level.holdsKept = true;
      level.keptFiles.push_back(KeptEntry{std::move(entry->name), entry->info,
                                          static_cast<std::size_t>(std::countr_zero(ending))});
      return;
    }
    const std::uint64_t order = order_++;
    if (entry->info.type != EntryType::Directory) {
      remove(level, std::move(entry->name), entry->info, order);
      return;
    }
    // The listing's word is not trusted for what to list next: the entry is
    // opened through this directory's handle, without following a link, and
    // only what that handle shows to be a plain directory is entered.
    Result<OpenedEntry, SystemError> child = level.directory->open(entry->name);
    if (!child.ok()) {
      if (!vanished(child.error())) {
        failures_.note(order,
                       Error::fromSystem("open directory", childPath(entry->name), child.error()));
        level.blocked = true;
      }
      return;
    }
    if (child.value().directory) {
      path_ += '\\';
      path_ += entry->name;
      enter(std::move(child.value().directory), through & ~ending);
      return;
    }
    // Put in the directory's place since the listing (a link, say): taken
    // away itself, never followed.
    remove(level, std::move(entry->name), child.value().info, order);
  }

  // Removes the entry now; one refused for a moment waits for the end of its
  // directory's listing, so that the rest goes meanwhile.
  void remove(Level& level, std::string name, EntryInfo listed, std::uint64_t order) {
    const std::optional<SystemError> failure = level.directory->remove(name, listed);
    if (!failure || vanished(*failure)) {
      ++removed_;
      return;
    }
    if (isRunningFile(level, name, *failure)) {
      keepRunningFile(level, std::move(name), listed);
      return;
    }
    Pending entry{std::move(name), listed, order, *failure};
    if (mayPass(*failure)) {
      level.pending.push_back(std::move(entry));
    } else {
      noteStanding(level, entry);
    }
  }

  // Tries the pending entries of the deepest directory again, as long as the
  // run's patience lasts; what still stands is noted.
  void settle(Level& level) {
    for (unsigned attempt = 0; !level.pending.empty() && patience_.waitBeforeRetry(attempt);
         ++attempt) {
      std::vector<Pending> still;
      for (Pending& entry : level.pending) {
        const std::optional<SystemError> failure =
            level.directory->remove(entry.name, entry.listed);
        if (!failure || vanished(*failure)) {
          ++removed_;
          continue;
        }
        if (isRunningFile(level, entry.name, *failure)) {
          keepRunningFile(level, std::move(entry.name), entry.listed);
          continue;
        }
        entry.error = *failure;
        if (mayPass(*failure)) {
          still.push_back(std::move(entry));
        } else {
          noteStanding(level, entry);
        }
      }
      level.pending = std::move(still);
    }
    for (const Pending& entry : level.pending) {
      noteStanding(level, entry);
    }
    level.pending.clear();
  }

  // Whether a file refused with `failure` is the running program's under
  // another name: Windows answers "access denied" for every name of a
  // running program's file, and only its identity tells which file that
  // is. Asked only then, so a walk that meets none costs nothing more.
  [[nodiscard]] bool isRunningFile(Level& level, const std::string& name,
                                   const SystemError& failure) const {
    if (!runningFile_ || failure.code != kErrorAccessDenied) {
      return false;
    }
    const Result<FileIdentity, SystemError> identity = level.directory->identity(name);
    // Only a certain match: a file that merely shares an identity that
    // cannot tell (serial 0 on two file systems, a cloned disk's serial)
    // would otherwise be kept, and later moved, as if it were this one.
    return identity.ok() && certainlySameFile(identity.value(), *runningFile_);
  }

  // Kept as the named kept files are: it goes with them, once it may.
  static void keepRunningFile(Level& level, std::string name, EntryInfo listed) {
    level.holdsKept = true;
    level.keptFiles.push_back(KeptEntry{std::move(name), listed, kOtherNameOfRunningFile});
  }

  void noteStanding(Level& level, const Pending& entry) {
    failures_.note(entry.order,
                   Error::fromSystem(std::string(kRemove), childPath(entry.name), entry.error));
    level.blocked = true;
  }

  // The deepest directory's listing has ended: what was refused is tried
  // again, then the directory itself goes, and the walk moves up.
  void leave() {
    Level& level = levels_.back();
    settle(level);
    if (level.holdsKept) {
      // Stays on purpose, open, to go last through this very handle.
      kept_.push_back(KeptFolder{std::move(level.directory), path_, std::move(level.keptFiles)});
      levels_.pop_back();
      if (!levels_.empty()) {
        path_.resize(levels_.back().pathLength);
        levels_.back().holdsKept = true;
      }
      return;
    }
    const std::uint64_t order = order_++;
    std::optional<SystemError> failure = level.directory->removeSelf();
    // Waiting only helps a directory whose entries are all gone or going; one
    // that holds an entry for good is not waited for.
    for (unsigned attempt = 0;
         failure && mayPass(*failure) && !level.blocked && patience_.waitBeforeRetry(attempt);
         ++attempt) {
      failure = level.directory->removeSelf();
    }
    const bool stays = failure && !vanished(*failure);
    if (stays) {
      failures_.note(order, Error::fromSystem(std::string(kRemove), path_, *failure));
    } else {
      ++removed_;
    }
    levels_.pop_back();  // closes the directory's handle
    if (!levels_.empty()) {
      path_.resize(levels_.back().pathLength);
      levels_.back().blocked = levels_.back().blocked || stays;
    }
  }

  [[nodiscard]] std::string childPath(const std::string& name) const { return path_ + '\\' + name; }

  Patience& patience_;
  const RemovalProgress& progress_;
  std::string path_;  // the deepest open directory's path, for messages
  const std::vector<KeptPath>& keep_;
  const std::optional<FileIdentity>& runningFile_;
  std::vector<KeptFolder> kept_;
  std::vector<Level> levels_;
  FirstFailure failures_;
  std::uint64_t order_ = 0;
  std::uint64_t removed_ = 0;
};

std::string leafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool mayPass(const SystemError& error) {
  return error.code == kErrorSharingViolation || error.code == kErrorAccessDenied ||
         error.code == kErrorDirNotEmpty;
}

// A name that lingers until the other side lets go keeps its folder from
// going; that folder is waited for like any other.
bool vanished(const SystemError& error) {
  return error.code == kErrorFileNotFound || error.code == kErrorPathNotFound ||
         error.code == kErrorDeletePending;
}

bool Patience::waitBeforeRetry(unsigned attempt) {
  if (remaining_.count() <= 0) {
    return false;
  }
  std::chrono::milliseconds previous{0};
  std::chrono::milliseconds wait{10};
  for (unsigned i = 0; i < attempt; ++i) {
    const std::chrono::milliseconds next = previous + wait;
    previous = wait;
    wait = next;
  }
  wait = std::min(wait, remaining_);
  clock_.sleep(wait);
  remaining_ -= wait;
  return true;
}

std::optional<SystemError> removePatiently(Directory& directory, const std::string& name,
                                           EntryInfo listed, Patience* patience) {
  std::optional<SystemError> failure = directory.remove(name, listed);
  for (unsigned attempt = 0;
       patience != nullptr && failure && mayPass(*failure) && patience->waitBeforeRetry(attempt);
       ++attempt) {
    failure = directory.remove(name, listed);
  }
  return failure;
}

std::optional<Error> removeEntry(FileSystem& fileSystem, const std::string& path, EntryInfo listed,
                                 Patience* patience) {
  const std::string parent = joinPath({path, ".."});
  Result<OpenedEntry, SystemError> folder = fileSystem.openEntry(parent, LinkAtEnd::Follow);
  if (!folder.ok() || !folder.value().directory) {
    if (!folder.ok() && vanished(folder.error())) {
      return std::nullopt;
    }
    const SystemError cause =
        folder.ok() ? SystemError{kErrorPathNotFound, "Not a directory."} : folder.error();
    return Error::fromSystem("open directory", parent, cause);
  }
  const std::optional<SystemError> failure =
      removePatiently(*folder.value().directory, leafOf(path), listed, patience);
  if (!failure || vanished(*failure)) {
    return std::nullopt;
  }
  return Error::fromSystem(std::string(kRemove), path, *failure);
}

TreeRemoval removeTree(FileSystem& fileSystem, Patience& patience, const std::string& path,
                       const std::vector<KeptPath>& keep, const RemovalProgress& progress,
                       const std::optional<FileIdentity>& runningFile) {
  Result<OpenedEntry, SystemError> root = fileSystem.openEntry(path, LinkAtEnd::Open);
  if (!root.ok()) {
    if (vanished(root.error())) {
      return {};
    }
    return TreeRemoval{Error::fromSystem("open directory", path, root.error()), {}};
  }
  if (!root.value().directory) {
    // A file, or a link: taken away itself, never what it points to.
    return TreeRemoval{removeEntry(fileSystem, path, root.value().info, &patience), {}};
  }
  return Walk(patience, progress, path, keep, runningFile).run(std::move(root.value().directory));
}

std::optional<Error> removeKeptFolders(std::vector<KeptFolder>& kept, Patience& patience) {
  for (KeptFolder& folder : kept) {
    std::optional<SystemError> failure = folder.directory->removeSelf();
    for (unsigned attempt = 0; failure && mayPass(*failure) && patience.waitBeforeRetry(attempt);
         ++attempt) {
      failure = folder.directory->removeSelf();
    }
    if (failure && !vanished(*failure)) {
      // The folders above it are not empty now: they stay too.
      return Error::fromSystem(std::string(kRemove), folder.path, *failure);
    }
  }
  return std::nullopt;
}

}  // namespace nuvra

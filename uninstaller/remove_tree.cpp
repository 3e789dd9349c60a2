#include "remove_tree.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "held_files.h"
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
  // The kept files right in it.
  std::vector<KeptEntry> keptFiles;
  std::vector<Pending> pending;
  bool blocked = false;    // something in it stays for good, so it stays too
  bool holdsKept = false;  // a kept file is in it or below: it stays, on purpose
};

class Walk {
 public:
  Walk(Patience& patience, const RemovalProgress& progress, std::string root, const Keep& keep,
       HeldFiles* held)
      : patience_(patience),
        progress_(progress),
        path_(std::move(root)),
        keep_(keep),
        held_(held),
        reached_(keep.paths.size(), 0) {}

  TreeRemoval run(std::unique_ptr<Directory> root) {
    enter(std::move(root));
    while (!levels_.empty()) {
      step();
      if (progress_) {
        progress_(removed_);
      }
    }
    return TreeRemoval{failures_.take(), std::move(kept_)};
  }

 private:
  void enter(std::unique_ptr<Directory> directory) {
    levels_.push_back(Level{std::move(directory), path_.size(), {}, {}, false, false});
  }

  // Whether kept path `i` leads through the entry `name` of the deepest
  // directory. Names compare as Windows compares them: the path of a running
  // program may be written in another letter case than the listing gives.
  [[nodiscard]] bool leadsThrough(std::size_t i, const std::string& name) const {
    const std::size_t depth = levels_.size() - 1;
    const std::vector<std::string>& names = keep_.paths[i].names;
    return reached_[i] == depth && depth < names.size() && sameName(name, names[depth]);
  }

  // Whether kept path `i` ends at the deepest directory's entries.
  [[nodiscard]] bool endsHere(std::size_t i) const {
    return keep_.paths[i].names.size() == levels_.size();
  }

  void step() {
    Level& level = levels_.back();
    std::optional<SystemError> listError;
    std::optional<DirEntry> entry = level.directory->next(listError);
    if (listError) {
      fail(order_++, "read directory", path_, *listError);
      level.blocked = true;
    }
    if (!entry) {
      leave();
      return;
    }
    if (entry->info.type == EntryType::File) {
      for (std::size_t i = 0; i < keep_.paths.size(); ++i) {
        if (leadsThrough(i, entry->name) && endsHere(i)) {
          // A kept file itself: left where it is, for the caller.
          keep(level, KeptEntry{std::move(entry->name), entry->info, keep_.paths[i].role});
          return;
        }
      }
    }
    const std::uint64_t order = order_++;
    if (entry->info.type != EntryType::Directory) {
      remove(level, Pending{std::move(entry->name), entry->info, order, {}});
      return;
    }
    // The listing's word is not trusted for what to list next: the entry is
    // opened through this directory's handle, without following a link, and
    // only what that handle shows to be a plain directory is entered.
    Result<OpenedEntry, SystemError> child = level.directory->open(entry->name);
    if (!child.ok()) {
      if (!countsAsRemoved(child.error())) {
        fail(order, "open directory", childPath(entry->name), child.error());
        level.blocked = true;
      }
      return;
    }
    if (child.value().directory) {
      for (std::size_t i = 0; i < keep_.paths.size(); ++i) {
        if (leadsThrough(i, entry->name) && !endsHere(i)) {
          ++reached_[i];
        }
      }
      path_ += '\\';
      path_ += entry->name;
      enter(std::move(child.value().directory));
      return;
    }
    // Put in the directory's place since the listing (a link, say): taken
    // away itself, never followed.
    remove(level, Pending{std::move(entry->name), child.value().info, order, {}});
  }

  // One attempt at removing an entry of `level`. Unless it is gone or kept,
  // it waits among the directory's pending entries when its refusal may
  // pass, and stands otherwise. Both the first attempt and every retry are
  // made here.
  void remove(Level& level, Pending entry) {
    const std::optional<SystemError> failure =
        held_ != nullptr && !removedAsDirectory(entry.listed.type)
            ? held_->remove(*level.directory, path_, entry.name, entry.listed)
            : level.directory->remove(entry.name, entry.listed);
    if (!failure || countsAsRemoved(*failure)) {
      ++removed_;
      return;
    }
    if (isKeptIdentity(level, entry.name, *failure)) {
      keep(level, KeptEntry{std::move(entry.name), entry.listed, keep_.identity->role});
      return;
    }
    entry.error = *failure;
    if (mayPass(*failure)) {
      level.pending.push_back(std::move(entry));
    } else {
      noteStanding(level, entry);
    }
  }

  // Tries the pending entries of the deepest directory again, as long as the
  // run's patience lasts; what still stands is noted.
  void settle(Level& level) {
    // The batch shape of the wait-and-retry: each round tries every pending
    // entry once. Only a refusal that may pass waits here, so any one of
    // them speaks for all.
    for (unsigned retry = 0;
         !level.pending.empty() && waitToRetry(&patience_, level.pending.front().error, retry);
         ++retry) {
      for (Pending& entry : std::exchange(level.pending, {})) {
        remove(level, std::move(entry));
      }
    }
    for (const Pending& entry : level.pending) {
      noteStanding(level, entry);
    }
    level.pending.clear();
  }

  // Whether a file refused with `failure` is the one that `keep` names by
  // its identity. Only a certain match: a file that merely shares an
  // identity that cannot tell (serial 0 on two file systems, a cloned disk's
  // serial) would otherwise be kept as if it were that one.
  [[nodiscard]] bool isKeptIdentity(Level& level, const std::string& name,
                                    const SystemError& failure) const {
    if (!keep_.identity || !mayBeRunningFile(failure)) {
      return false;
    }
    const Result<FileIdentity, SystemError> identity = level.directory->identity(name);
    return identity.ok() && certainlySameFile(identity.value(), keep_.identity->identity);
  }

  static void keep(Level& level, KeptEntry file) {
    level.holdsKept = true;
    level.keptFiles.push_back(std::move(file));
  }

  void noteStanding(Level& level, const Pending& entry) {
    fail(entry.order, kRemove, childPath(entry.name), entry.error);
    level.blocked = true;
  }

  // The deepest directory's listing has ended: what was refused is tried
  // again, then the directory itself goes, and the walk moves up.
  void leave() {
    Level& level = levels_.back();
    settle(level);
    bool stays = level.holdsKept;
    if (stays) {
      // Stays on purpose, open, to go last through this very handle.
      kept_.push_back(KeptFolder{std::move(level.directory), path_, std::move(level.keptFiles)});
    } else {
      const std::uint64_t order = order_++;
      // Waiting only helps a directory whose entries are all gone or going;
      // one that holds an entry for good is not waited for.
      Directory& directory = *level.directory;
      const auto removeSelf = [&directory] { return directory.removeSelf(); };
      const std::optional<SystemError> failure =
          retried(level.blocked ? nullptr : &patience_, removeSelf(), Attempt(removeSelf));
      stays = failure && !countsAsRemoved(*failure);
      if (stays) {
        fail(order, kRemove, path_, *failure);
      } else {
        ++removed_;
      }
    }
    const bool holdsKept = level.holdsKept;
    levels_.pop_back();  // closes the directory's handle, unless it is kept
    if (levels_.empty()) {
      return;
    }
    Level& parent = levels_.back();
    path_.resize(parent.pathLength);
    parent.holdsKept = parent.holdsKept || holdsKept;
    parent.blocked = parent.blocked || (stays && !holdsKept);
    const std::size_t depth = levels_.size() - 1;
    for (std::size_t& reached : reached_) {
      reached = std::min(reached, depth);
    }
  }

  // Notes a failure that stands, as the attempt numbered `order` met it.
  void fail(std::uint64_t order, std::string_view operation, std::string path,
            const SystemError& cause) {
    failures_.note(order, Error::fromSystem(std::string(operation), std::move(path), cause));
  }

  [[nodiscard]] std::string childPath(const std::string& name) const { return path_ + '\\' + name; }

  Patience& patience_;
  const RemovalProgress& progress_;
  std::string path_;  // the deepest open directory's path, for messages
  const Keep& keep_;
  HeldFiles* held_;
  // For each kept path, how deep the open directories follow it: it leads
  // through the deepest one exactly when this is that one's depth (the
  // root's is 0).
  std::vector<std::size_t> reached_;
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

std::optional<Error> removeEntry(FileSystem& fileSystem, const std::string& path, EntryInfo listed,
                                 Patience* patience) {
  const std::string parent = joinPath({path, ".."});
  Result<OpenedEntry, SystemError> folder =
      fileSystem.openEntry(parent, LinkAtEnd::Follow, OpenFor::ItsEntries);
  if (!folder.ok() || !folder.value().directory) {
    if (!folder.ok() && countsAsRemoved(folder.error())) {
      return std::nullopt;
    }
    const SystemError cause =
        folder.ok() ? SystemError{kErrorPathNotFound, "Not a directory."} : folder.error();
    return Error::fromSystem("open directory", parent, cause);
  }
  Directory& directory = *folder.value().directory;
  const std::string name = leafOf(path);
  const auto remove = [&directory, &name, listed] { return directory.remove(name, listed); };
  const std::optional<SystemError> failure = retried(patience, remove(), Attempt(remove));
  if (!failure || countsAsRemoved(*failure)) {
    return std::nullopt;
  }
  return Error::fromSystem(std::string(kRemove), path, *failure);
}

TreeRemoval removeTree(FileSystem& fileSystem, Patience& patience, const std::string& path,
                       const Keep& keep, const RemovalProgress& progress, HeldFiles* held) {
  Result<OpenedEntry, SystemError> root =
      fileSystem.openEntry(path, LinkAtEnd::Open, OpenFor::RemovalOfItself);
  if (!root.ok()) {
    if (countsAsRemoved(root.error())) {
      return {};
    }
    return TreeRemoval{Error::fromSystem("open directory", path, root.error()), {}};
  }
  if (!root.value().directory) {
    // A file, or a link: taken away itself, never what it points to.
    return TreeRemoval{removeEntry(fileSystem, path, root.value().info, &patience), {}};
  }
  return Walk(patience, progress, path, keep, held).run(std::move(root.value().directory));
}

}  // namespace nuvra

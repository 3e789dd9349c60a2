#include "remove_tree.h"

#include <memory>
#include <vector>

#include "paths.h"

namespace nuvra {
namespace {

constexpr std::string_view kRemove = "remove";

std::optional<SystemError> removeOnce(FileSystem& fileSystem, const std::string& path,
                                      EntryType type) {
  return removedAsDirectory(type) ? fileSystem.removeDirectory(path) : fileSystem.deleteFile(path);
}

// Windows refuses to delete a read-only file (and a read-only directory)
// with "access denied", whoever asks. `knownReadOnly` is what the directory
// listing already said: an entry it marks read-only goes straight to the
// read-only removal, since a plain attempt is sure to fail and costs a round
// trip. Without a listing the plain deletion comes first, and the attribute
// is looked at only when it is refused, so the common case costs one call.
std::optional<Error> removeEntry(FileSystem& fileSystem, const std::string& path, EntryType type,
                                 std::optional<bool> knownReadOnly) {
  std::optional<SystemError> failure;
  if (knownReadOnly.value_or(false)) {
    failure = fileSystem.removeReadOnlyEntry(path, type);
  } else {
    failure = removeOnce(fileSystem, path, type);
    if (failure && failure->code == kErrorAccessDenied && !knownReadOnly) {
      const Result<EntryInfo, SystemError> info = fileSystem.stat(path);
      if (info.ok() && info.value().readOnly) {
        failure = fileSystem.removeReadOnlyEntry(path, type);
      }
    }
  }
  if (!failure) {
    return std::nullopt;
  }
  return Error::fromSystem(std::string(kRemove), path, *failure);
}

class FirstFailure {
 public:
  void note(std::optional<Error> error) {
    if (error && !first_) {
      first_ = std::move(error);
    }
  }
  std::optional<Error> take() { return std::move(first_); }

 private:
  std::optional<Error> first_;
};

}  // namespace

// The platform only puts the current directory (or drive) in front; the
// elements, leading ".." included, are folded here, because in the \\?\ form
// that the removal uses they would be taken literally.
Result<std::string> absoluteCleanPath(FileSystem& fileSystem, const std::string& path) {
  const Result<std::string, SystemError> absolute = fileSystem.absolutePath(path);
  if (!absolute.ok()) {
    return Error::fromSystem("resolve", path, absolute.error());
  }
  return cleanPath(absolute.value());
}

std::optional<Error> removeFile(FileSystem& fileSystem, const std::string& path) {
  const Result<std::string> absolute = absoluteCleanPath(fileSystem, path);
  if (!absolute.ok()) {
    return absolute.error();
  }
  return removeEntry(fileSystem, absolute.value(), EntryType::File, std::nullopt);
}

std::optional<Error> removeTree(FileSystem& fileSystem, const std::string& path) {
  const Result<std::string> absolute = absoluteCleanPath(fileSystem, path);
  if (!absolute.ok()) {
    return absolute.error();
  }
  const Result<EntryInfo, SystemError> rootInfo = fileSystem.stat(absolute.value());
  if (!rootInfo.ok()) {
    return Error::fromSystem("stat", absolute.value(), rootInfo.error());
  }
  const EntryInfo& root = rootInfo.value();
  if (root.type == EntryType::Missing) {
    return std::nullopt;
  }
  if (root.type != EntryType::Directory) {
    // A file, or a link: taken away itself, never what it points to.
    return removeEntry(fileSystem, absolute.value(), root.type, root.readOnly);
  }

  // One open listing per level below the root, and one path buffer that grows
  // and shrinks as the walk goes down and up.
  struct Level {
    std::unique_ptr<DirectoryReader> reader;
    std::size_t pathLength;
    bool readOnly;
  };
  FirstFailure failures;
  std::string current = absolute.value();
  std::vector<Level> levels;

  const auto enter = [&](bool readOnly) {
    DirectoryListing reader = fileSystem.openDirectory(current);
    if (!reader.ok()) {
      failures.note(Error::fromSystem("open directory", current, reader.error()));
      return false;
    }
    levels.push_back(Level{std::move(reader).value(), current.size(), readOnly});
    return true;
  };

  if (!enter(root.readOnly)) {
    return failures.take();
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    std::optional<SystemError> listError;
    std::optional<DirEntry> entry = level.reader->next(listError);
    if (listError) {
      failures.note(Error::fromSystem("read directory", current, *listError));
    }
    if (!entry) {
      const bool readOnly = level.readOnly;
      levels.pop_back();  // closes the listing before the directory goes
      failures.note(removeEntry(fileSystem, current, EntryType::Directory, readOnly));
      if (!levels.empty()) {
        current.resize(levels.back().pathLength);
      }
      continue;
    }
    current += '\\';
    current += entry->name;
    if (entry->info.type == EntryType::Directory) {
      if (enter(entry->info.readOnly)) {
        continue;  // stay on the child's path until its listing ends
      }
    } else {
      failures.note(removeEntry(fileSystem, current, entry->info.type, entry->info.readOnly));
    }
    current.resize(level.pathLength);
  }
  return failures.take();
}

}  // namespace nuvra

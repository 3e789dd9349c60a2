#include "fake_platform.h"

#include "paths.h"

namespace nuvra::testing {
namespace {

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

SystemError notFound() {
  return SystemError{kErrorFileNotFound, "The system cannot find the file specified."};
}
SystemError accessDenied() { return SystemError{kErrorAccessDenied, "Access denied."}; }

class FakeReader final : public DirectoryReader {
 public:
  FakeReader(const FakeFileSystem& fileSystem, std::string path, std::vector<std::string> names)
      : fileSystem_(fileSystem), path_(std::move(path)), names_(std::move(names)) {}

  std::optional<DirEntry> next(std::optional<SystemError>& /*error*/) override {
    while (index_ < names_.size()) {
      const std::string& name = names_[index_++];
      const std::string full = path_ + "\\" + name;
      if (fileSystem_.exists(full)) {
        return DirEntry{name, fileSystem_.infoOf(full)};
      }
    }
    return std::nullopt;
  }

 private:
  const FakeFileSystem& fileSystem_;
  std::string path_;
  std::vector<std::string> names_;
  std::size_t index_ = 0;
};

}  // namespace

void FakeFileSystem::addNode(const std::string& path, FakeNode node) {
  // Missing parents become directories; the drive ("C:") is not a node.
  for (std::string parent = parentOf(path);
       parent.find('\\') != std::string::npos && !exists(parent); parent = parentOf(parent)) {
    nodes_[parent] = FakeNode{EntryType::Directory, false, {}, {}};
  }
  nodes_[path] = std::move(node);
}

void FakeFileSystem::addDirectory(const std::string& path, bool readOnly) {
  addNode(path, FakeNode{EntryType::Directory, readOnly, {}, {}});
}

void FakeFileSystem::addFile(const std::string& path, bool readOnly) {
  addNode(path, FakeNode{EntryType::File, readOnly, {}, {}});
}

void FakeFileSystem::addLink(const std::string& path, EntryType type) {
  addNode(path, FakeNode{type, false, {}, {}});
}

std::vector<std::string> FakeFileSystem::paths() const {
  std::vector<std::string> all;
  for (const auto& entry : nodes_) {
    all.push_back(entry.first);
  }
  return all;
}

std::vector<std::string> FakeFileSystem::childrenOf(const std::string& path) const {
  std::vector<std::string> names;
  const std::string prefix = path + "\\";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) {
      break;
    }
    std::string rest = it->first.substr(prefix.size());
    const std::size_t separator = rest.find('\\');
    if (separator == std::string::npos) {
      names.push_back(std::move(rest));
      ++it;
      continue;
    }
    // A grandchild: the rest of that child's subtree sorts before the child's
    // name followed by ']', the character after '\\'. Skipping it keeps a
    // listing as cheap as the number of children, however deep the tree.
    it = nodes_.lower_bound(prefix + rest.substr(0, separator) + ']');
  }
  return names;
}

EntryInfo FakeFileSystem::infoOf(const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return EntryInfo{};
  }
  return EntryInfo{it->second.type, it->second.readOnly};
}

Result<std::string, SystemError> FakeFileSystem::absolutePath(const std::string& path) {
  if (isAbsolutePath(path)) {
    return path;
  }
  // Like Windows: the current directory goes in front, the elements stay as
  // they are.
  return workingDirectory + "\\" + path;
}

Result<EntryInfo, SystemError> FakeFileSystem::stat(const std::string& path) {
  log_.push_back("stat " + path);
  return infoOf(path);
}

DirectoryListing FakeFileSystem::openDirectory(const std::string& path) {
  log_.push_back("list " + path);
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return notFound();
  }
  if (it->second.listFailure) {
    return *it->second.listFailure;
  }
  return std::make_unique<FakeReader>(*this, path, childrenOf(path));
}

Result<OpenedEntry, SystemError> FakeFileSystem::openEntry(const std::string& path) {
  log_.push_back("open " + path);
  return OpenedEntry{infoOf(path), nullptr};
}

void FakeClock::sleep(std::chrono::milliseconds duration) {
  log_.push_back("sleep " + std::to_string(duration.count()));
  now += duration;
}

std::optional<SystemError> FakeFileSystem::deleteFile(const std::string& path) {
  log_.push_back("delete " + path);
  return deleteNode(path);
}

std::optional<SystemError> FakeFileSystem::deleteNode(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return notFound();
  }
  const FakeNode& found = it->second;
  if (removedAsDirectory(found.type)) {
    return accessDenied();
  }
  if (found.deleteFailure) {
    return found.deleteFailure;
  }
  if (found.readOnly) {
    return accessDenied();
  }
  nodes_.erase(it);
  return std::nullopt;
}

std::optional<SystemError> FakeFileSystem::removeDirectory(const std::string& path) {
  log_.push_back("rmdir " + path);
  return removeDirectoryNode(path);
}

std::optional<SystemError> FakeFileSystem::removeDirectoryNode(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return notFound();
  }
  const FakeNode& found = it->second;
  if (!removedAsDirectory(found.type)) {
    return SystemError{267, "The directory name is invalid."};
  }
  if (found.deleteFailure) {
    return found.deleteFailure;
  }
  if (found.readOnly) {
    return accessDenied();
  }
  if (path == workingDirectory) {
    // Windows keeps a process's current directory open.
    return SystemError{kErrorSharingViolation,
                       "The process cannot access the file because it is being used by another "
                       "process."};
  }
  // A link is removed on its own; what it points to is elsewhere.
  if (found.type == EntryType::Directory && !childrenOf(path).empty()) {
    return SystemError{kErrorDirNotEmpty, "The directory is not empty."};
  }
  nodes_.erase(it);
  return std::nullopt;
}

std::optional<SystemError> FakeFileSystem::removeReadOnlyEntry(const std::string& path,
                                                               EntryType type) {
  log_.push_back("remove-read-only " + path);
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return notFound();
  }
  const bool wasReadOnly = it->second.readOnly;
  it->second.readOnly = false;
  std::optional<SystemError> failure =
      removedAsDirectory(type) ? removeDirectoryNode(path) : deleteNode(path);
  if (failure) {
    it->second.readOnly = wasReadOnly;
  }
  return failure;
}

DirectoryListing FakeFileSystem::findEntries(const std::string& directory,
                                             std::string_view pattern) {
  log_.push_back("find " + directory + "\\" + std::string(pattern));
  if (!exists(directory)) {
    return notFound();
  }
  // Patterns of the form prefix*suffix, which is all the program asks for.
  const std::size_t star = pattern.find('*');
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  std::vector<std::string> names;
  for (std::string& name : childrenOf(directory)) {
    const std::string_view view = name;
    if (view.size() >= prefix.size() + suffix.size() && view.starts_with(prefix) &&
        view.ends_with(suffix)) {
      names.push_back(std::move(name));
    }
  }
  return std::make_unique<FakeReader>(*this, directory, std::move(names));
}

std::optional<SystemError> FakeFileSystem::moveFile(const std::string& from,
                                                    const std::string& to) {
  log_.push_back("move " + from + " -> " + to);
  const auto it = nodes_.find(from);
  if (it == nodes_.end()) {
    return notFound();
  }
  if (removedAsDirectory(it->second.type)) {
    return accessDenied();  // only files are ever moved
  }
  if (exists(to)) {
    return SystemError{kErrorAlreadyExists, "Cannot create a file when that file already exists."};
  }
  if (!exists(parentOf(to))) {
    return SystemError{3, "The system cannot find the path specified."};
  }
  if (volumeOf(from) != volumeOf(to)) {
    return SystemError{kErrorNotSameDevice,
                       "The system cannot move the file to a different disk drive."};
  }
  nodes_[to] = it->second;  // a running program's file stays undeletable
  nodes_.erase(from);
  return std::nullopt;
}

std::optional<SystemError> FakeFileSystem::createDirectory(const std::string& path) {
  log_.push_back("mkdir " + path);
  if (exists(path)) {
    return SystemError{kErrorAlreadyExists, "Cannot create a file when that file already exists."};
  }
  if (!exists(parentOf(path))) {
    return SystemError{3, "The system cannot find the path specified."};
  }
  nodes_[path] = FakeNode{EntryType::Directory, false, {}, {}};
  return std::nullopt;
}

std::string FakeFileSystem::longPathName(const std::string& path) { return path; }

Result<std::string, SystemError> FakeFileSystem::currentDirectory() { return workingDirectory; }

std::optional<SystemError> FakeFileSystem::setCurrentDirectory(const std::string& path) {
  log_.push_back("cd " + path);
  if (!exists(path) && path != "C:\\Windows\\System32") {
    return SystemError{3, "The system cannot find the path specified."};
  }
  workingDirectory = path;
  return std::nullopt;
}

void FakePlatform::addRunningImage(const std::string& path) {
  fileSystem_.addFile(path);
  fileSystem_.node(path).deleteFailure = SystemError{kErrorAccessDenied, "Access denied."};
  ownImage = path;
}

void FakePlatform::setInterruptPolicy(InterruptPolicy policy) {
  log.emplace_back(policy == InterruptPolicy::EndInput ? "interrupts end-input"
                                                       : "interrupts end-process");
}

std::string FakePlatform::environmentVariable(std::string_view name) {
  log.push_back("env " + std::string(name));
  const auto it = environment.find(std::string(name));
  return it == environment.end() ? std::string() : it->second;
}

void FakePlatform::write(StdStream stream, std::string_view utf8) {
  if (stream == StdStream::Output) {
    log.push_back("out " + std::string(utf8));
    out += utf8;
  } else {
    log.push_back("err " + std::string(utf8));
    err += utf8;
  }
}

std::optional<std::string> FakePlatform::readInput() {
  log.emplace_back("read");
  ++reads;
  if (input.empty()) {
    return std::nullopt;
  }
  std::string piece = std::move(input.front());
  input.pop_front();
  return piece;
}

void FakePlatform::runAndWait(const std::string& program, const std::string& commandLine) {
  log.push_back("run " + program + " | " + commandLine);
}

}  // namespace nuvra::testing

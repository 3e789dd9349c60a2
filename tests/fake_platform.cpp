#include "fake_platform.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "paths.h"

namespace nuvra::testing {
namespace {

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The next code point of WTF-8 text at `at`, which moves past it; a byte
// that starts no sequence stands for itself.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
  if (length == 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    point = (point << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return point;
}

// Small letters and how far their capitals lie; with `everyOther`, only
// every second code point from `first` on is a small letter, its capital
// right before it.
struct SmallLetters {
  char32_t first;
  char32_t last;
  std::int32_t toCapital;
  bool everyOther;
};
constexpr SmallLetters kSmallLetters[] = {
    {U'a', U'z', -0x20, false},
    {0x00E0, 0x00F6, -0x20, false},  // Latin-1, up to the division sign
    {0x00F8, 0x00FE, -0x20, false},
    {0x00FF, 0x00FF, 0x0178 - 0x00FF, false},  // y with diaeresis
    {0x0101, 0x012F, -1, true},                // Latin Extended-A
    {0x0133, 0x0137, -1, true},
    {0x013A, 0x0148, -1, true},
    {0x014B, 0x0177, -1, true},
    {0x017A, 0x017E, -1, true},
    // Greek. The final sigma is a letter of its own: Wine finds no name
    // spelled with a capital sigma in its place.
    {0x03B1, 0x03C1, -0x20, false},
    {0x03C3, 0x03CB, -0x20, false},
    {0x0430, 0x044F, -0x20, false},  // Cyrillic
    {0x0450, 0x045F, -0x50, false},
};

// Every capital here is written with as many UTF-8 bytes as its small
// letter, so a folded path is as long as the path.
char32_t capitalOf(char32_t point) {
  for (const SmallLetters& letters : kSmallLetters) {
    if (point >= letters.first && point <= letters.last &&
        (!letters.everyOther || (point - letters.first) % 2 == 0)) {
      return static_cast<char32_t>(static_cast<std::int32_t>(point) + letters.toCapital);
    }
  }
  return point;
}

// Order and equality of folded text; as quick as a plain comparison over
// what is the same byte for byte, which deep paths mostly are.
int compareFolded(std::string_view a, std::string_view b) {
  const auto byteAt = [](std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]);
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (i == j) {
      std::size_t same = static_cast<std::size_t>(
          std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(i), a.end(),
                        b.begin() + static_cast<std::ptrdiff_t>(j), b.end())
              .first -
          a.begin());
      // Back to the start of the code point the difference is in.
      while (same > i && (byteAt(a, same - 1) & 0xC0) == 0x80) {
        --same;
      }
      if (same > i && byteAt(a, same - 1) >= 0xC0) {
        --same;
      }
      i = j = same;
      if (i == a.size() || j == b.size()) {
        break;
      }
    }
    const char32_t left = capitalOf(nextCodePoint(a, i));
    const char32_t right = capitalOf(nextCodePoint(b, j));
    if (left != right) {
      return left < right ? -1 : 1;
    }
  }
  return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

// A hash that is one for every spelling of a name.
std::size_t foldedHash(std::string_view text) {
  std::u32string folded;
  for (std::size_t at = 0; at < text.size();) {
    folded.push_back(capitalOf(nextCodePoint(text, at)));
  }
  return std::hash<std::u32string>{}(folded);
}

// Whether `path` lies below `ancestor`, names compared as Windows compares
// them.
bool isBelow(std::string_view path, std::string_view ancestor) {
  return path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
         sameFolded(path.substr(0, ancestor.size()), ancestor);
}

SystemError notFound() {
  return SystemError{kErrorFileNotFound, "The system cannot find the file specified."};
}
SystemError accessDenied() { return SystemError{kErrorAccessDenied, "Access denied."}; }

// A directory's handle reaches only its own entries, by their single names:
// Windows refuses anything it would resolve as more than one element ("a\b",
// "a/b", "." and ".."), a stream ("a:s"), a NUL, and nothing at all.
std::optional<SystemError> refusedAsName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos) {
    return SystemError{kErrorInvalidName,
                       "The filename, directory name, or volume label syntax is incorrect."};
  }
  return std::nullopt;
}

// A directory held open: it follows its node wherever that is moved, lists
// it, and opens and removes entries by their single names inside it, never
// resolving a path through a link.
class FakeDirectory final : public Directory {
 public:
  FakeDirectory(FakeFileSystem& fileSystem, std::uint64_t id)
      : fileSystem_(fileSystem), id_(id), names_(fileSystem.childrenOf(folder())) {}

  void listOnly(std::string_view pattern) override {
    fileSystem_.note("list " + path() + "\\" + std::string(pattern));
    // Patterns of the form prefix*suffix, which is all the program asks for.
    const std::size_t star = pattern.find('*');
    const std::string_view prefix = pattern.substr(0, star);
    const std::string_view suffix = star == std::string_view::npos ? "" : pattern.substr(star + 1);
    // Matched without regard to case, as Windows matches names.
    std::erase_if(names_, [&](const std::string& name) {
      const std::string_view view = name;
      return view.size() < prefix.size() + suffix.size() ||
             !sameFolded(view.substr(0, prefix.size()), prefix) ||
             !sameFolded(view.substr(view.size() - suffix.size()), suffix);
    });
  }

  std::optional<DirEntry> next(std::optional<SystemError>& /*error*/) override {
    while (index_ < names_.size()) {
      const std::string full = folder() + "\\" + names_[index_++];
      if (fileSystem_.exists(full)) {
        DirEntry entry{names_[index_ - 1], fileSystem_.infoOf(full)};
        fileSystem_.step(WalkStep::Listed, full);
        return entry;
      }
    }
    return std::nullopt;
  }

  Result<OpenedEntry, SystemError> open(std::string_view name) override {
    if (std::optional<SystemError> refused = refusedAsName(name)) {
      return *refused;
    }
    const std::string full = folder() + "\\" + std::string(name);
    fileSystem_.note("open " + full);
    if (!fileSystem_.exists(full)) {
      return notFound();
    }
    const FakeNode& node = fileSystem_.node(full);
    if (node.type == EntryType::Directory && node.listFailure) {
      return *node.listFailure;
    }
    if (node.deletePending) {
      return SystemError{kErrorDeletePending, "Deletion pending."};
    }
    OpenedEntry opened{fileSystem_.infoOf(full), nullptr};
    if (node.type == EntryType::Directory) {
      opened.directory = std::make_unique<FakeDirectory>(fileSystem_, node.id);
    }
    fileSystem_.step(WalkStep::Opened, full);
    return opened;
  }

  std::optional<SystemError> remove(std::string_view name, EntryInfo /*listed*/) override {
    if (std::optional<SystemError> refused = refusedAsName(name)) {
      return refused;
    }
    const std::string full = folder() + "\\" + std::string(name);
    fileSystem_.step(WalkStep::Removing, full);
    return fileSystem_.removeNode(full, "");
  }

  Result<Held, SystemError> removeUnlessHeld(std::string_view name, EntryInfo /*listed*/) override {
    if (std::optional<SystemError> refused = refusedAsName(name)) {
      return *refused;
    }
    const std::string full = path() + "\\" + std::string(name);
    fileSystem_.step(WalkStep::Removing, full);
    return fileSystem_.removeUnlessHeld(full);
  }

  std::optional<SystemError> move(std::string_view name, const std::string& to) override {
    if (std::optional<SystemError> refused = refusedAsName(name)) {
      return refused;
    }
    const std::string full = folder() + "\\" + std::string(name);
    return fileSystem_.moveNode(full, to);
  }

  Result<FileIdentity, SystemError> identity(std::string_view name) override {
    if (std::optional<SystemError> refused = refusedAsName(name)) {
      return *refused;
    }
    return fileSystem_.identityAt(folder() + "\\" + std::string(name));
  }

  std::optional<SystemError> removeSelf() override {
    fileSystem_.step(WalkStep::Removing, path());
    return fileSystem_.removeNode(path(), "");
  }

 private:
  [[nodiscard]] std::string path() const { return fileSystem_.pathOf(id_).value_or("?gone"); }
  // Where its entries are: in its own node, or, were the handle ever held on
  // a link, in the link's target, as the system's handle would have followed
  // it there. No handle the fake gives is on a link, so a walk never reaches
  // a link's target; but should one be, the walk would show it.
  [[nodiscard]] std::string folder() const {
    std::string at = path();
    if (fileSystem_.exists(at) && !fileSystem_.node(at).target.empty()) {
      return fileSystem_.resolvedPath(fileSystem_.node(at).target);
    }
    return at;
  }

  FakeFileSystem& fileSystem_;
  std::uint64_t id_;
  std::vector<std::string> names_;
  std::size_t index_ = 0;
};

}  // namespace

bool FoldedOrder::operator()(std::string_view a, std::string_view b) const {
  return compareFolded(a, b) < 0;
}

bool sameFolded(std::string_view a, std::string_view b) { return compareFolded(a, b) == 0; }

void FakeClock::sleep(std::chrono::milliseconds duration) {
  log_.push_back("sleep " + std::to_string(duration.count()));
  elapsed += duration;
}

std::string FakeFileSystem::asMade(const std::string& path) const {
  for (std::size_t end = path.size(); end != std::string::npos && end != 0;
       end = path.rfind('\\', end - 1)) {
    const auto it = nodes_.find(std::string_view(path).substr(0, end));
    if (it != nodes_.end()) {
      return it->first + path.substr(end);
    }
  }
  return path;
}

void FakeFileSystem::addNode(const std::string& spelled, FakeNode staged) {
  const std::string path = asMade(spelled);
  // Missing parents become directories; the drive ("C:") is not a node.
  for (std::string parent = parentOf(path);
       parent.find('\\') != std::string::npos && !exists(parent); parent = parentOf(parent)) {
    const std::uint64_t id = nextId_++;
    FakeNode directory;
    directory.type = EntryType::Directory;
    directory.id = id;
    directory.file = id;  // a file ID of its own, as every staged entry has
    nodes_[parent] = std::move(directory);
    paths_[id] = parent;
  }
  if (exists(path)) {
    paths_.erase(nodes_.at(path).id);
  }
  staged.id = nextId_++;
  if (staged.file == 0) {
    staged.file = staged.id;
  }
  paths_[staged.id] = path;
  nodes_[path] = std::move(staged);
}

void FakeFileSystem::addDirectory(const std::string& path, bool readOnly) {
  FakeNode directory;
  directory.type = EntryType::Directory;
  directory.readOnly = readOnly;
  addNode(path, directory);
}

void FakeFileSystem::addFile(const std::string& path, bool readOnly) {
  FakeNode file;
  file.readOnly = readOnly;
  addNode(path, file);
}

void FakeFileSystem::addLink(const std::string& path, EntryType type, const std::string& target) {
  FakeNode link;
  link.type = type;
  link.target = target;
  addNode(path, link);
}

void FakeFileSystem::addHardLink(const std::string& path, const std::string& existing) {
  FakeNode link = nodes_.at(existing);
  link.deleteFailure.reset();
  addNode(path, link);
}

// The entry at `path` and everything below it. What lies below sorts after
// `path` + '\\', but not right after `path`: "a b" comes between "a" and "a\\b".
std::vector<std::string> FakeFileSystem::subtree(const std::string& path) const {
  std::vector<std::string> found;
  if (exists(path)) {
    found.push_back(path);
  }
  for (auto it = nodes_.lower_bound(path + "\\"); it != nodes_.end() && isBelow(it->first, path);
       ++it) {
    found.push_back(it->first);
  }
  return found;
}

void FakeFileSystem::erase(const std::string& path) {
  for (const std::string& gone : subtree(path)) {
    paths_.erase(nodes_.at(gone).id);
    nodes_.erase(gone);
  }
}

void FakeFileSystem::replaceWithLink(const std::string& path, const std::string& movedTo,
                                     EntryType type, const std::string& target) {
  std::vector<std::pair<std::string, FakeNode>> moved;
  for (const std::string& old : subtree(path)) {
    moved.emplace_back(movedTo + old.substr(path.size()), nodes_.at(old));
  }
  erase(path);
  if (!moved.empty()) {
    addDirectory(parentOf(movedTo));
  }
  for (auto& [newPath, entry] : moved) {
    paths_[entry.id] = newPath;
    nodes_[newPath] = std::move(entry);
  }
  addLink(path, type, target);
}

std::vector<std::string> FakeFileSystem::paths() const {
  std::vector<std::string> all;
  for (const auto& entry : nodes_) {
    all.push_back(entry.first);
  }
  std::sort(all.begin(), all.end());
  return all;
}

std::vector<std::string> FakeFileSystem::childrenOf(const std::string& path) const {
  std::vector<std::string> names;
  const std::string prefix = path + "\\";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end();) {
    if (!sameFolded(std::string_view(it->first).substr(0, prefix.size()), prefix)) {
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

std::optional<std::string> FakeFileSystem::pathOf(std::uint64_t id) const {
  const auto it = paths_.find(id);
  if (it == paths_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::string FakeFileSystem::resolvedPath(const std::string& path) const {
  std::string current = longForm(path);
  for (const auto& [alias, folder] : aliases) {
    if (sameFolded(current, alias) || isBelow(current, alias)) {
      current.replace(0, alias.size(), folder);
      break;
    }
  }
  // A bound on links through links, as the system has one.
  for (int hops = 0; hops < 32; ++hops) {
    bool followed = false;
    for (std::size_t at = current.find('\\'); at != std::string::npos;
         at = current.find('\\', at + 1)) {
      const auto it = nodes_.find(current.substr(0, at));
      if (it != nodes_.end() && !it->second.target.empty()) {
        current = it->second.target + current.substr(at);
        followed = true;
        break;
      }
    }
    if (!followed) {
      break;
    }
  }
  return current;
}

void FakeFileSystem::step(WalkStep step, const std::string& path) const {
  if (onStep) {
    onStep(step, path);
  }
}

std::optional<SystemError> FakeFileSystem::removeNode(const std::string& path,
                                                      const std::string& verb) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    log_.push_back((verb.empty() ? "remove" : verb) + " " + path);
    return notFound();
  }
  FakeNode& found = it->second;
  // The platform removes read-only entries too; the log says when it has to.
  std::string said = verb;
  if (said.empty()) {
    said =
        found.readOnly ? "remove-read-only" : (removedAsDirectory(found.type) ? "rmdir" : "delete");
  }
  log_.push_back(said + " " + path);
  if (found.deletePending) {
    return SystemError{kErrorDeletePending,
                       "The file cannot be opened because it is in the process of being deleted."};
  }
  if (found.busyUntil > clock.elapsed) {
    return found.busy;
  }
  if (found.deleteFailure) {
    return found.deleteFailure;
  }
  if (runningFile == found.file) {
    return accessDenied();
  }
  if (sameFolded(path, resolvedPath(workingDirectory))) {
    // Windows keeps a process's current directory open, whichever name (a
    // drive letter of subst's, a share, a junction) it was set by.
    return SystemError{kErrorSharingViolation,
                       "The process cannot access the file because it is being used by another "
                       "process."};
  }
  // A link is removed on its own; what it points to is elsewhere.
  if (found.type == EntryType::Directory && !childrenOf(path).empty()) {
    return SystemError{kErrorDirNotEmpty, "The directory is not empty."};
  }
  if (found.heldSharingDeletion && !namesGoAtOnce) {
    found.deletePending = true;  // the name stays until the holder lets go
    changed();
    return std::nullopt;
  }
  paths_.erase(found.id);
  nodes_.erase(it);
  changed();
  return std::nullopt;
}

Result<Held, SystemError> FakeFileSystem::removeUnlessHeld(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it != nodes_.end() && it->second.heldSharingDeletion && !it->second.deletePending &&
      !namesGoAtOnce) {
    log_.push_back((it->second.readOnly ? "remove-read-only " : "delete ") + path);
    return Held::SharingDeletion;
  }
  if (std::optional<SystemError> failure = removeNode(path, "")) {
    return *std::move(failure);
  }
  return Held::No;
}

void FakeFileSystem::letGo() {
  std::vector<std::string> marked;
  for (auto& [path, held] : nodes_) {
    if (held.heldSharingDeletion) {
      held.heldSharingDeletion = false;
      if (held.deletePending) {
        marked.push_back(path);
      }
    }
  }
  for (const std::string& path : marked) {
    erase(path);
  }
}

std::optional<SystemError> FakeFileSystem::moveNode(const std::string& from,
                                                    const std::string& to) {
  log_.push_back("move " + from + " -> " + to);
  const auto it = nodes_.find(from);
  if (it == nodes_.end()) {
    return notFound();
  }
  if (removedAsDirectory(it->second.type)) {
    return accessDenied();  // only files are ever moved
  }
  if (it->second.deletePending) {
    return SystemError{kErrorDeletePending, "Deletion pending."};
  }
  // A rename needs the file opened for deletion, which a holder that does
  // not share deletion refuses, as it refuses the deletion itself.
  if (it->second.busyUntil > clock.elapsed) {
    return it->second.busy;
  }
  const std::string target = resolvedPath(to);
  // A rename onto another name of the same file (a hard link) reports
  // success and changes nothing, both names staying, as Windows and Wine
  // (like POSIX's rename) do, even where replacing was not asked for.
  if (exists(target) && nodes_.at(target).file == it->second.file &&
      !removedAsDirectory(nodes_.at(target).type)) {
    return std::nullopt;
  }
  if (exists(target)) {
    return SystemError{kErrorAlreadyExists, "Cannot create a file when that file already exists."};
  }
  if (!exists(parentOf(target))) {
    return SystemError{kErrorPathNotFound, "The system cannot find the path specified."};
  }
  if (!sameFolded(volumeOf(from), volumeOf(target))) {
    return SystemError{kErrorNotSameDevice,
                       "The system cannot move the file to a different disk drive."};
  }
  // The new name as given, in the folder as it was made.
  const std::string made = asMade(target);
  FakeNode file = it->second;  // a running program's file stays undeletable
  nodes_.erase(it);
  paths_[file.id] = made;
  nodes_[made] = std::move(file);
  changed();
  return std::nullopt;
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
  return infoOf(resolvedPath(path));
}

Result<OpenedEntry, SystemError> FakeFileSystem::openEntry(const std::string& path, LinkAtEnd link,
                                                           OpenFor /*use*/) {
  log_.push_back("open " + path);
  std::string at = resolvedPath(path);
  if (link == LinkAtEnd::Follow && exists(at) && !nodes_.at(at).target.empty()) {
    at = nodes_.at(at).target;
  }
  if (!exists(at)) {
    if (!exists(parentOf(at))) {
      return SystemError{kErrorPathNotFound, "The system cannot find the path specified."};
    }
    return notFound();
  }
  const FakeNode& found = nodes_.at(at);
  if (found.type == EntryType::Directory && found.listFailure) {
    return *found.listFailure;
  }
  OpenedEntry opened{infoOf(at), nullptr};
  if (found.type == EntryType::Directory) {
    opened.directory = std::make_unique<FakeDirectory>(*this, found.id);
  }
  return opened;
}

Result<FileIdentity, SystemError> FakeFileSystem::identity(const std::string& path,
                                                           LinkAtEnd link) {
  std::string at = resolvedPath(path);
  if (link == LinkAtEnd::Follow && exists(at) && !nodes_.at(at).target.empty()) {
    at = nodes_.at(at).target;
  }
  return identityAt(at);
}

Result<FileIdentity, SystemError> FakeFileSystem::identityAt(const std::string& path) {
  log_.push_back("identity " + path);
  if (identityFailure) {
    return *identityFailure;
  }
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    return notFound();
  }
  // The volume by its name, the file by the number its names share.
  FileIdentity what;
  const std::string volume(volumeOf(path));
  const auto serial = volumeSerials.find(volume);
  what.volume = serial != volumeSerials.end() ? serial->second : foldedHash(volume);
  what.size = it->second.size;
  what.lastWrite = it->second.lastWrite;
  for (std::size_t i = 0; i < sizeof(it->second.file); ++i) {
    what.file.at(i) = static_cast<std::uint8_t>(it->second.file >> (8 * i));
  }
  return what;
}

std::string FakeFileSystem::longPathName(const std::string& path) { return longForm(path); }

std::string FakeFileSystem::longForm(const std::string& path) const {
  for (const auto& [shortPath, longPath] : shortNames) {
    if (sameFolded(path, shortPath) || isBelow(path, shortPath)) {
      return longPath + path.substr(shortPath.size());
    }
  }
  return path;
}

// Refused only where a test says the user may not enter; any other folder is
// entered unstaged, since the core steps out only to the system's own.
std::optional<SystemError> FakeFileSystem::setCurrentDirectory(const std::string& path) {
  log_.push_back("cd " + path);
  if (refusedDirectories.contains(path)) {
    return accessDenied();
  }
  workingDirectory = path;
  changed();
  return std::nullopt;
}

void FakePlatform::addRunningFile(const std::string& path) {
  // A file already there (an earlier run's uninstaller, run again) stays the
  // very file it is.
  const std::string at = fileSystem_.resolvedPath(path);
  if (!fileSystem_.exists(at)) {
    fileSystem_.addFile(at);
  }
  fileSystem_.runningFile = fileSystem_.node(at).file;
  startedAs = path;
}

void FakePlatform::endProcess() {
  fileSystem_.runningFile.reset();
  startedAs.reset();
  fileSystem_.workingDirectory = "C:\\cwd";
  out.clear();
  err.clear();
  log.clear();
  reads = 0;
  phase_ = std::make_unique<InterruptPhase>();
  interruptWipe.clear();
}

void FakePlatform::catchInterrupts() {
  log.emplace_back("interrupts caught");
  phase_->ask();
}

bool FakePlatform::releaseInterrupts() {
  if (interruptAfterAnswer) {
    interrupt();
  }
  log.emplace_back("interrupts released");
  return phase_->goAhead();
}

void FakePlatform::interrupt() {
  if (phase_->interrupt()) {
    log.emplace_back("interrupt: caught");
  } else {
    write(StdStream::Output, interruptWipe);
    endedByInterrupt = true;
    log.emplace_back("interrupt: ends the process");
  }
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
  if (interruptAtRead == reads) {
    interrupt();
  }
  if (phase_->interrupted() || input.empty()) {
    return std::nullopt;
  }
  std::string piece = std::move(input.front());
  input.pop_front();
  return piece;
}

void FakePlatform::runAndWait(const std::string& program, const std::string& commandLine) {
  log.push_back("run " + program + " | " + commandLine);
  if (whileRunning) {
    whileRunning();
  }
  const std::string_view leaf = std::string_view(program).substr(program.rfind('\\') + 1);
  const std::string deleting = "\"" + program + "\" delete HKCU\\";
  if (sameName(leaf, "reg.exe") && !regRefuses && commandLine.starts_with(deleting) &&
      commandLine.ends_with(" /f")) {
    const std::string key =
        commandLine.substr(deleting.size(), commandLine.size() - deleting.size() - 3);
    if (userKeys.erase(key) != 0) {
      unsavedDeletions.insert(key);
    }
  }
  fileSystem_.changed();
}

Result<bool, SystemError> FakePlatform::currentUserKeyExists(std::string_view subkey) {
  log.push_back("look HKCU\\" + std::string(subkey));
  if (keyLookFailure) {
    return *keyLookFailure;
  }
  return userKeys.contains(subkey);
}

std::optional<SystemError> FakePlatform::flushCurrentUserHive() {
  log.emplace_back("flush HKCU");
  if (flushFailure) {
    return *flushFailure;
  }
  unsavedDeletions.clear();
  return std::nullopt;
}

void FakePlatform::powerCut() {
  userKeys.insert(unsavedDeletions.begin(), unsavedDeletions.end());
  unsavedDeletions.clear();
}

}  // namespace nuvra::testing

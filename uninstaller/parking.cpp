#include "parking.h"

#include <charconv>
#include <system_error>

#include "error.h"
#include "paths.h"
#include "product.h"

namespace nuvra {
namespace {

// Names taken by other runs (or by anything else) are skipped; this many is
// far more than can ever be in the way.
constexpr unsigned kParkingAttempts = 64;

constexpr std::string_view kParkedSuffix = ".tmp";

constexpr std::string_view kParkedMiddle = "-uninstall-";

// What tells a held file's name from a parked one's, after the prefix.
constexpr std::string_view kHeldMark = "held-";

std::string parkedPrefix() {
  std::string prefix;
  prefix.reserve(kProduct.directoryName.size() + kParkedMiddle.size());
  prefix.append(kProduct.directoryName).append(kParkedMiddle);
  return prefix;
}

// Whether `digits` is a number of type T as std::to_string writes it: no
// sign, no leading zero, within range.
template <typename T>
bool writtenAsNumber(std::string_view digits) {
  T value{};
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  return error == std::errc() && stop == end && std::to_string(value) == digits;
}

std::string parentOf(const std::string& path) { return joinPath({path, ".."}); }

// Whether `path` is `folder` or lies inside it, both absolute, compared in
// their long forms: either may be written with 8.3 names.
bool isAtOrWithin(FileSystem& fileSystem, const std::string& path, const std::string& folder) {
  const std::string longPath = fileSystem.longPathName(path);
  const std::string longFolder = fileSystem.longPathName(folder);
  return samePath(longPath, longFolder) || pathIsWithin(longPath, longFolder);
}

// Whether `path` is `folder` or lies inside it by what the folders are: one
// of `path`'s folders, itself included, reached as the system reaches them
// (links followed), is certainly `folder` itself, whatever either is called
// (another drive letter, a share, a junction on the way). `folder` is taken
// as the removal takes it, a link at its end not followed.
bool isAtOrWithinByIdentity(FileSystem& fileSystem, const std::string& path,
                            const std::string& folder) {
  const Result<FileIdentity, SystemError> target = fileSystem.identity(folder, LinkAtEnd::Open);
  if (!target.ok() || !isTelling(target.value())) {
    return false;
  }
  std::string at = cleanPath(path);
  for (;;) {
    const Result<FileIdentity, SystemError> identity = fileSystem.identity(at, LinkAtEnd::Follow);
    if (identity.ok() && certainlySameFolder(identity.value(), target.value())) {
      return true;
    }
    std::string up = parentOf(at);
    if (up == at) {
      return false;  // the root
    }
    at = std::move(up);
  }
}

// Whether the name `name` of `folder` is still there after a rename that
// reported success: one onto another name of the same file changes nothing.
// A name whose identity cannot be read at all (a file system that cannot
// answer) leaves the rename trusted.
bool isStillThere(Directory& folder, const std::string& name) { return folder.identity(name).ok(); }

}  // namespace

std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp) {
  const std::string_view value = tmp.empty() ? temp : tmp;
  if (!isAbsolutePath(value)) {
    return std::nullopt;
  }
  return cleanPath(value);
}

std::optional<std::string> parkingFolderFor(FileSystem& fileSystem,
                                            const std::optional<std::string>& tempFolder,
                                            const std::string& installDir) {
  if (!tempFolder || (isAbsolutePath(installDir) &&
                      (isAtOrWithin(fileSystem, *tempFolder, installDir) ||
                       isAtOrWithinByIdentity(fileSystem, *tempFolder, installDir)))) {
    return std::nullopt;
  }
  return tempFolder;
}

std::string parkedFileName(std::uint32_t processId, unsigned attempt) {
  return parkedPrefix() + std::to_string(processId) + "-" + std::to_string(attempt) +
         std::string(kParkedSuffix);
}

bool isParkedFileName(std::string_view name) {
  const std::string prefix = parkedPrefix();
  if (name.size() <= prefix.size() + kParkedSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kParkedSuffix)) {
    return false;
  }
  // Exactly the two numbers parkedFileName writes, as it writes them: a
  // name that merely looks alike is someone else's file.
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - kParkedSuffix.size());
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && writtenAsNumber<std::uint32_t>(middle.substr(0, dash)) &&
         writtenAsNumber<unsigned>(middle.substr(dash + 1));
}

std::string heldFileName(std::uint32_t processId, unsigned attempt) {
  std::string name = parkedFileName(processId, attempt);
  name.insert(parkedPrefix().size(), kHeldMark);
  return name;
}

bool isHeldFileName(std::string_view name) {
  const std::string prefix = parkedPrefix();
  if (!name.starts_with(prefix) || !name.substr(prefix.size()).starts_with(kHeldMark)) {
    return false;
  }
  std::string parked(name);
  parked.erase(prefix.size(), kHeldMark.size());
  return isParkedFileName(parked);
}

void sweepParkedFiles(FileSystem& fileSystem, const std::string& parkingFolder) {
  Result<OpenedEntry, SystemError> folder =
      fileSystem.openEntry(parkingFolder, LinkAtEnd::Follow, OpenFor::ItsEntries);
  if (!folder.ok() || !folder.value().directory) {
    return;
  }
  Directory& directory = *folder.value().directory;
  // A temp folder may hold tens of thousands of files: only ours are listed.
  directory.listOnly(parkedPrefix() + "*" + std::string(kParkedSuffix));
  std::optional<SystemError> listError;
  while (std::optional<DirEntry> entry = directory.next(listError)) {
    // Only plain files of ours: never a link, whatever its name. One still
    // running stays, and says so; nobody needs to hear it.
    if (entry->info.type == EntryType::File &&
        (isParkedFileName(entry->name) || isHeldFileName(entry->name))) {
      (void)directory.remove(entry->name, entry->info);
    }
  }
}

// One run never sends two files to one name: Wine, as POSIX's rename does,
// takes a rename onto another name of the same file as done and changes
// nothing, so the second name of the running file would stay where it was
// while the run went on as if it had moved.
//
// The names are numbered from a point the clock picks, so that they are not
// known in advance from the process ID alone: Wine reuses a few IDs, and a
// name an earlier run left (a hard link of this very file, say) would
// otherwise be met again and again.
Parking::Parking(Platform& platform, const std::optional<std::string>& parkingFolder)
    : folder_(parkingFolder.value_or(std::string())),
      processId_(platform.processId()),
      nextAttempt_(static_cast<unsigned>(platform.clock().now().count())),
      attemptsLeft_(parkingFolder ? kParkingAttempts : 0) {}

bool Parking::park(Directory& folder, const std::string& name, Patience& patience) {
  while (attemptsLeft_ > 0) {
    --attemptsLeft_;
    const std::string target = joinPath({folder_, parkedFileName(processId_, nextAttempt_++)});
    const auto move = [&folder, &name, &target] { return folder.move(name, target); };
    const std::optional<SystemError> failure = retried(&patience, move(), Attempt(move));
    if (!failure) {
      if (!isStillThere(folder, name)) {
        return true;
      }
      // The target was another name of this very file (an earlier run's
      // parked hard link): nothing moved, and that name is no use.
      continue;
    }
    // A source that is gone is out (another run took it). "Path not found"
    // is about the target, whose folder is missing: the source's folder is
    // held open, so the file is still here then.
    if (failure->code != kErrorPathNotFound && countsAsRemoved(*failure)) {
      return true;
    }
    if (failure->code != kErrorFileExists && failure->code != kErrorAlreadyExists) {
      return false;  // no such folder, another volume, no rights, held for good
    }
    // A name another run (or anything else) took: the next one.
  }
  return false;
}

}  // namespace nuvra

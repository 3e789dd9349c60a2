#include "own_image.h"

#include <algorithm>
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

std::string leafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

}  // namespace

std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp) {
  const std::string_view value = tmp.empty() ? temp : tmp;
  if (!isAbsolutePath(value)) {
    return std::nullopt;
  }
  return cleanPath(value);
}

std::optional<std::string> parkingFolder(FileSystem& fileSystem,
                                         const std::optional<std::string>& tempFolder,
                                         const std::string& installDir) {
  if (!tempFolder || (isAbsolutePath(installDir) &&
                      (isAtOrWithin(fileSystem, *tempFolder, installDir) ||
                       isAtOrWithinByIdentity(fileSystem, *tempFolder, installDir)))) {
    return std::nullopt;
  }
  return tempFolder;
}

std::string parkedImageName(std::uint32_t processId, unsigned attempt) {
  return parkedPrefix() + std::to_string(processId) + "-" + std::to_string(attempt) +
         std::string(kParkedSuffix);
}

bool isParkedImageName(std::string_view name) {
  const std::string prefix = parkedPrefix();
  if (name.size() <= prefix.size() + kParkedSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kParkedSuffix)) {
    return false;
  }
  // Exactly the two numbers parkedImageName writes, as it writes them: a
  // name that merely looks alike is someone else's file.
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - kParkedSuffix.size());
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && writtenAsNumber<std::uint32_t>(middle.substr(0, dash)) &&
         writtenAsNumber<unsigned>(middle.substr(dash + 1));
}

void sweepParkedImages(FileSystem& fileSystem, const std::string& tempFolder) {
  Result<OpenedEntry, SystemError> folder = fileSystem.openEntry(tempFolder, LinkAtEnd::Follow);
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
    if (entry->info.type == EntryType::File && isParkedImageName(entry->name)) {
      (void)directory.remove(entry->name, entry->info);
    }
  }
}

void leaveDirectory(Platform& platform) {
  (void)platform.fileSystem().setCurrentDirectory(platform.systemDirectory());
}

KeptPath ownImageBelow(Platform& platform, const std::string& installDir) {
  const std::optional<std::string> image = platform.ownImagePath();
  if (!image) {
    return {};
  }
  const std::string folder = platform.fileSystem().longPathName(installDir);
  if (!pathIsWithin(*image, folder)) {
    return {};
  }
  KeptPath names;
  for (std::string at = cleanPath(*image); pathIsWithin(at, folder); at = parentOf(at)) {
    names.push_back(leafOf(at));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

std::optional<FileIdentity> ownImageIdentity(Platform& platform) {
  const std::optional<std::string> image = platform.ownImagePath();
  if (!image) {
    return std::nullopt;
  }
  Result<FileIdentity, SystemError> identity =
      platform.fileSystem().identity(*image, LinkAtEnd::Follow);
  if (!identity.ok()) {
    return std::nullopt;
  }
  return identity.value();
}

namespace {

// The temp folder where kept files wait, and the next name to try there.
// One run never sends two files to one name: Wine, as POSIX's rename does,
// takes a rename onto another name of the same file as done and changes
// nothing, so the second name of the running file would stay where it was
// while the run went on as if it had moved.
//
// The names are numbered from a point the clock picks, so that they are
// not known in advance from the process ID alone: Wine reuses a few IDs, and
// a name an earlier run left (a hard link of this very file, say) would
// otherwise be met again and again.
struct Parking {
  const std::optional<std::string>& folder;  // none: nothing can be parked
  unsigned nextAttempt = 0;
  unsigned attemptsLeft = kParkingAttempts;
};

// Whether the name `name` of `folder` is still there after a rename that
// reported success: one onto another name of the same file changes nothing.
// A name whose identity cannot be read at all (a file system that cannot
// answer) leaves the rename trusted.
bool isStillThere(Directory& folder, const std::string& name) { return folder.identity(name).ok(); }

// Moves the running program's file out of its folder into the parking
// folder (which the caller has): true once it is out, whether moved there
// or taken by someone else first. Only a source that is gone counts as
// that: a target folder that is missing says "path not found", and the file
// is still here then.
bool park(Platform& platform, Directory& folder, const std::string& name, Parking& parking,
          Patience& patience) {
  unsigned retry = 0;
  while (parking.attemptsLeft > 0) {
    const std::string target =
        joinPath({*parking.folder, parkedImageName(platform.processId(), parking.nextAttempt)});
    const std::optional<SystemError> failure = folder.move(name, target);
    if (!failure && isStillThere(folder, name)) {
      // The target was another name of this very file (an earlier run's
      // parked hard link): nothing moved, and that name is no use.
      ++parking.nextAttempt;
      --parking.attemptsLeft;
      continue;
    }
    if (!failure || failure->code == kErrorFileNotFound || failure->code == kErrorDeletePending) {
      ++parking.nextAttempt;
      --parking.attemptsLeft;
      return true;
    }
    if (failure->code == kErrorFileExists || failure->code == kErrorAlreadyExists) {
      ++parking.nextAttempt;  // a name another run (or anything else) took
      --parking.attemptsLeft;
    } else if (!mayPass(*failure) || !patience.waitBeforeRetry(retry++)) {
      return false;  // no such folder, another volume, no rights, held for good
    }
  }
  return false;
}

// Whether the kept `file` is the running program's file.
bool isRunningFile(KeptFolder& folder, const KeptEntry& file, const RunningFile& running) {
  if (file.which == kOtherNameOfRunningFile) {
    return true;
  }
  // An identity that cannot tell (a volume serial or a file ID of 0) says
  // nothing either way; the names decide then.
  if (running.identity && isTelling(*running.identity)) {
    const Result<FileIdentity, SystemError> identity = folder.directory->identity(file.name);
    if (identity.ok() && isTelling(identity.value())) {
      return identity.value() == *running.identity;
    }
  }
  return running.keptPath == file.which;
}

// What happens to one kept file once it may go; the failure when it stays.
std::optional<Error> removeKept(Platform& platform, KeptFolder& folder, const KeptEntry& file,
                                const RunningFile& running, Parking& parking, Patience& patience) {
  const std::string path = folder.path + "\\" + file.name;
  if (isRunningFile(folder, file, running)) {
    if (parking.folder && park(platform, *folder.directory, file.name, parking, patience)) {
      return std::nullopt;
    }
    // Where it stays, the system's own reason why it cannot simply go (a
    // running program's file) is what the user is told. Windows never lets
    // a running program's file be deleted, so this only asks why.
    const std::optional<SystemError> failure = folder.directory->remove(file.name, file.listed);
    if (failure && !vanished(*failure)) {
      return Error::fromSystem("remove", path, *failure);
    }
    return std::nullopt;
  }
  std::optional<SystemError> failure = folder.directory->remove(file.name, file.listed);
  // "Access denied" is also how Windows refuses a file mapped as a running
  // program's image (another process's, or this one's where its identity
  // could not be read); such a file can still move, so it waits in the temp
  // folder like the running one.
  if (failure && failure->code == kErrorAccessDenied && parking.folder &&
      park(platform, *folder.directory, file.name, parking, patience)) {
    return std::nullopt;
  }
  if (failure && mayPass(*failure)) {
    failure = removePatiently(*folder.directory, file.name, file.listed, &patience);
  }
  if (failure && !vanished(*failure)) {
    return Error::fromSystem("remove", path, *failure);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> removeKeptFiles(Platform& platform, std::vector<KeptFolder>& kept,
                                     const RunningFile& running,
                                     const std::optional<std::string>& hold,
                                     const std::optional<std::string>& parkIn, Patience& patience) {
  std::optional<Error> first;
  Parking parking{parkIn, static_cast<unsigned>(platform.clock().now().count())};
  for (KeptFolder& folder : kept) {
    // The registered uninstaller (one file at most) goes after every other
    // name in its folder, the root, which is the last folder of all: until
    // it goes, running it again finishes the job. Two passes over the names
    // keep the listing's order without moving any of them.
    for (const bool registeredPass : {false, true}) {
      for (const KeptEntry& file : folder.files) {
        if ((file.which == 0) != registeredPass) {
          continue;
        }
        std::optional<Error> failure;
        if (hold) {
          failure = Error{"remove", folder.path + "\\" + file.name, 0, *hold};
        } else {
          failure = removeKept(platform, folder, file, running, parking, patience);
        }
        // The uninstaller that the registration names (the first kept path)
        // is the one to name when it stays.
        if (failure && (!first || file.which == 0)) {
          first = std::move(failure);
        }
      }
    }
  }
  if (first) {
    return first;
  }
  return removeKeptFolders(kept, patience);
}

}  // namespace nuvra

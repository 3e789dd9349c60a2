#include "own_image.h"

#include <algorithm>

#include "error.h"
#include "paths.h"
#include "product.h"

namespace nuvra {
namespace {

// ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS: MoveFileExW reports an occupied
// target with either, depending on what occupies it.
constexpr std::uint32_t kErrorFileExists = 80;
constexpr std::uint32_t kErrorAlreadyExists = 183;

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

std::string parentOf(const std::string& path) { return joinPath({path, ".."}); }

std::string leafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp) {
  const std::string_view value = tmp.empty() ? temp : tmp;
  if (!isAbsolutePath(value)) {
    return std::nullopt;
  }
  return cleanPath(value);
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
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - kParkedSuffix.size());
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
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

void leaveDirectory(Platform& platform, const std::string& installDir) {
  FileSystem& fileSystem = platform.fileSystem();
  const Result<std::string, SystemError> current = fileSystem.currentDirectory();
  if (!current.ok()) {
    return;
  }
  const std::string here = fileSystem.longPathName(current.value());
  const std::string folder = fileSystem.longPathName(installDir);
  if (!samePath(here, folder) && !pathIsWithin(here, folder)) {
    return;
  }
  if (fileSystem.setCurrentDirectory(parentOf(installDir))) {
    (void)fileSystem.setCurrentDirectory(platform.systemDirectory());
  }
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

std::optional<Error> removeOwnImage(Platform& platform, KeptFile& kept,
                                    const std::optional<std::string>& tempFolder,
                                    Patience& patience) {
  Directory& folder = *kept.folders.front().directory;
  const std::string image = kept.folders.front().path + "\\" + kept.name;
  bool moved = false;
  for (unsigned attempt = 0; tempFolder && !moved && attempt < kParkingAttempts; ++attempt) {
    const std::string target =
        joinPath({*tempFolder, parkedImageName(platform.processId(), attempt)});
    const std::optional<SystemError> failure = folder.move(kept.name, target);
    if (!failure) {
      moved = true;
    } else if (failure->code != kErrorFileExists && failure->code != kErrorAlreadyExists) {
      break;  // another volume, no such folder, no rights: it stays
    }
  }
  if (!moved) {
    // Where it stays, the system's own reason why it cannot simply go (a
    // running program's file) is what the user is told.
    if (const std::optional<SystemError> failure =
            folder.remove(kept.name, EntryInfo{EntryType::File, false})) {
      return Error::fromSystem("remove", image, *failure);
    }
  }
  return removeKeptFolders(kept, patience);
}

}  // namespace nuvra

#include "kept_files.h"

#include <algorithm>
#include <utility>

#include "messages.h"
#include "parking.h"
#include "paths.h"
#include "product.h"

namespace nuvra {
namespace {

bool isRegistered(KeptRole role) {
  return role == KeptRole::RegisteredUninstaller || role == KeptRole::RegisteredAndStarted;
}

bool isStartName(KeptRole role) {
  return role == KeptRole::RegisteredAndStarted || role == KeptRole::Started;
}

// The name the run was started by, below `installDir` (absolute), one a
// level; empty when it lies elsewhere or cannot be told.
std::vector<std::string> startNameBelow(Platform& platform, const std::string& installDir) {
  const std::optional<std::string> started = platform.runningFilePath();
  if (!started) {
    return {};
  }
  const std::string folder = platform.fileSystem().longPathName(installDir);
  if (!pathIsWithin(*started, folder)) {
    return {};
  }
  std::vector<std::string> names;
  // Each step up drops the last name: the path stays inside the folder, so
  // that name is never the root's.
  for (std::string at = cleanPath(*started); pathIsWithin(at, folder);) {
    const std::size_t slash = at.find_last_of('\\');
    names.push_back(at.substr(slash + 1));
    at.resize(slash);
  }
  std::reverse(names.begin(), names.end());
  return names;
}

bool sameNamesBelow(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return sameName(x, y); });
}

// Why the registration rule still holds the kept files; nullopt once the
// registration is gone for good. A look that cannot tell counts as "still
// there". So does a deletion not yet on disk: the system writes the hive
// lazily, and after a power cut the key could be back while the
// uninstaller, its file journaled by the file system on a schedule of its
// own, is gone. The hive is written out before the file leaves.
std::optional<std::string> registrationHold(Platform& platform) {
  const Result<bool, SystemError> exists =
      platform.currentUserKeyExists(registrationSubkey(kProduct));
  if (!exists.ok()) {
    return registrationUnknownReason(exists.error());
  }
  if (exists.value()) {
    return registrationStillThereReason();
  }
  if (const std::optional<SystemError> failure = platform.flushCurrentUserHive()) {
    return registrationNotSavedReason(*failure);
  }
  return std::nullopt;
}

// A kept file where the end finds it: in its folder, still open.
struct KeptFileIn {
  const KeptFolder* folder;
  const KeptEntry* file;
};

// The order in which the end takes the kept files: as the walk met them,
// but the registered uninstaller last of all, since until it goes, running it
// again finishes the job.
std::vector<KeptFileIn> endOrder(const std::vector<KeptFolder>& folders) {
  std::vector<KeptFileIn> order;
  for (const bool registered : {false, true}) {
    for (const KeptFolder& folder : folders) {
      for (const KeptEntry& file : folder.files) {
        if (isRegistered(file.role) == registered) {
          order.push_back(KeptFileIn{&folder, &file});
        }
      }
    }
  }
  return order;
}

std::string pathOf(const KeptFileIn& kept) { return kept.folder->path + "\\" + kept.file->name; }

// Whether a kept file is the running program's file: by what it is when both
// identities can tell, whatever either is called; by the name the run was
// started by otherwise.
bool isRunningFile(const KeptFileIn& kept, const std::optional<KeptIdentity>& runningFile) {
  if (kept.file->role == KeptRole::OtherNameOfRunningFile) {
    return true;
  }
  if (runningFile && isTelling(runningFile->identity)) {
    const Result<FileIdentity, SystemError> identity =
        kept.folder->directory->identity(kept.file->name);
    if (identity.ok() && isTelling(identity.value())) {
      return certainlySameFile(identity.value(), runningFile->identity);
    }
  }
  return isStartName(kept.file->role);
}

// Takes one kept file away, now that it may go; the failure when it stays.
std::optional<Error> removeKept(const KeptFileIn& kept,
                                const std::optional<KeptIdentity>& runningFile, Parking& parking,
                                Patience& patience) {
  Directory& directory = *kept.folder->directory;
  const std::string& name = kept.file->name;
  const EntryInfo listed = kept.file->listed;
  const auto remove = [&directory, &name, listed] { return directory.remove(name, listed); };
  const bool running = isRunningFile(kept, runningFile);
  if (running && parking.park(directory, name, patience)) {
    return std::nullopt;
  }
  // Where the running file stays, the system's own reason why it cannot
  // simply go is what the user is told: Windows never lets a running
  // program's file be deleted, so this only asks why.
  std::optional<SystemError> failure = remove();
  if (!running) {
    // Another process's running file, or this one's where its identity
    // could not be read, can still move: it is parked like the running one.
    if (failure && mayBeRunningFile(*failure) && parking.park(directory, name, patience)) {
      return std::nullopt;
    }
    failure = retried(&patience, std::move(failure), Attempt(remove));
  }
  if (failure && !countsAsRemoved(*failure)) {
    return Error::fromSystem("remove", pathOf(kept), *failure);
  }
  return std::nullopt;
}

// Removes the kept folders, innermost first, through the walk's handles, once
// the kept files are out of them; the first that stays is the failure, and
// the folders after it stay with it.
std::optional<Error> removeKeptFolders(const std::vector<KeptFolder>& folders, Patience& patience) {
  for (const KeptFolder& folder : folders) {
    Directory& directory = *folder.directory;
    const auto removeSelf = [&directory] { return directory.removeSelf(); };
    const std::optional<SystemError> failure =
        retried(&patience, removeSelf(), Attempt(removeSelf));
    if (failure && !countsAsRemoved(*failure)) {
      // The folders above it are not empty now: they stay too.
      return Error::fromSystem("remove", folder.path, *failure);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileIdentity> runningFileIdentity(Platform& platform) {
  const std::optional<std::string> started = platform.runningFilePath();
  if (!started) {
    return std::nullopt;
  }
  Result<FileIdentity, SystemError> identity =
      platform.fileSystem().identity(*started, LinkAtEnd::Follow);
  if (!identity.ok()) {
    return std::nullopt;
  }
  return identity.value();
}

Keep planKeptFiles(Platform& platform, const std::string& installDir,
                   const std::optional<FileIdentity>& runningFile) {
  Keep plan;
  if (runningFile) {
    plan.identity = KeptIdentity{*runningFile, KeptRole::OtherNameOfRunningFile};
  }
  std::vector<std::string> started = startNameBelow(platform, installDir);
  KeptPath registered{{std::string(kRegisteredUninstaller)}, KeptRole::RegisteredUninstaller};
  if (sameNamesBelow(started, registered.names)) {
    registered.role = KeptRole::RegisteredAndStarted;
    started.clear();
  }
  plan.paths.push_back(std::move(registered));
  if (!started.empty()) {
    plan.paths.push_back(KeptPath{std::move(started), KeptRole::Started});
  }
  return plan;
}

std::optional<Error> removeKeptFiles(Platform& platform, const Keep& plan,
                                     const std::vector<KeptFolder>& folders,
                                     const std::optional<std::string>& parkingFolder,
                                     Patience& patience) {
  const std::vector<KeptFileIn> order = endOrder(folders);
  if (const std::optional<std::string> hold = registrationHold(platform); hold && !order.empty()) {
    // Every kept file stays. The one named is the registered uninstaller
    // (last in the order), which the registration names; else the first
    // met.
    const KeptFileIn& named = isRegistered(order.back().file->role) ? order.back() : order.front();
    return Error{"remove", pathOf(named), 0, *hold};
  }
  Parking parking(platform, parkingFolder);
  std::optional<Error> first;
  for (const KeptFileIn& kept : order) {
    if (first && isRegistered(kept.file->role)) {
      break;  // something else stays: so does the uninstaller that finishes the job
    }
    std::optional<Error> failure = removeKept(kept, plan.identity, parking, patience);
    if (failure && !first) {
      first = std::move(failure);
    }
  }
  if (first) {
    return first;
  }
  return removeKeptFolders(folders, patience);
}

}  // namespace nuvra

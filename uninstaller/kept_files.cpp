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

KeptRole roleOf(const KeptFiles& plan, const KeptEntry& file) {
  return file.path ? plan.roles[*file.path] : KeptRole::OtherNameOfRunningFile;
}

// The name the run was started by, below `installDir` (absolute), one a
// level; empty when it lies elsewhere or cannot be told.
KeptPath startNameBelow(Platform& platform, const std::string& installDir) {
  const std::optional<std::string> started = platform.runningFilePath();
  if (!started) {
    return {};
  }
  const std::string folder = platform.fileSystem().longPathName(installDir);
  if (!pathIsWithin(*started, folder)) {
    return {};
  }
  KeptPath names;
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

bool samePathBelow(const KeptPath& a, const KeptPath& b) {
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

// Whether the kept `file` of `folder` is the running program's file: by what
// it is when both identities can tell, whatever either is called; by the
// name the run was started by otherwise.
bool isRunningFile(Directory& folder, const KeptEntry& file, KeptRole role,
                   const std::optional<FileIdentity>& runningFile) {
  if (role == KeptRole::OtherNameOfRunningFile) {
    return true;
  }
  if (runningFile && isTelling(*runningFile)) {
    const Result<FileIdentity, SystemError> identity = folder.identity(file.name);
    if (identity.ok() && isTelling(identity.value())) {
      return certainlySameFile(identity.value(), *runningFile);
    }
  }
  return isStartName(role);
}

// Takes one kept file away, now that it may go; the failure when it stays.
std::optional<Error> removeKept(const KeptFolder& folder, const KeptEntry& file, KeptRole role,
                                const std::optional<FileIdentity>& runningFile, Parking& parking,
                                Patience& patience) {
  Directory& directory = *folder.directory;
  std::optional<SystemError> failure;
  if (isRunningFile(directory, file, role, runningFile)) {
    if (parking.park(directory, file.name, patience)) {
      return std::nullopt;
    }
    // Where it stays, the system's own reason why it cannot simply go (a
    // running program's file) is what the user is told. Windows never lets
    // a running program's file be deleted, so this only asks why.
    failure = directory.remove(file.name, file.listed);
  } else {
    failure = directory.remove(file.name, file.listed);
    // "Access denied" is also how Windows refuses a file mapped as a running
    // program's image (another process's, or this one's where its identity
    // could not be read); such a file can still move, so it is parked like
    // the running one.
    if (failure && failure->code == kErrorAccessDenied &&
        parking.park(directory, file.name, patience)) {
      return std::nullopt;
    }
    for (unsigned retry = 0; waitToRetry(&patience, failure, retry); ++retry) {
      failure = directory.remove(file.name, file.listed);
    }
  }
  if (failure && !vanished(*failure)) {
    return Error::fromSystem("remove", folder.path + "\\" + file.name, *failure);
  }
  return std::nullopt;
}

// Removes the kept folders, innermost first, through the walk's handles, once
// the kept files are out of them; the first that stays is the failure, and
// the folders after it stay with it.
std::optional<Error> removeKeptFolders(const std::vector<KeptFolder>& folders, Patience& patience) {
  for (const KeptFolder& folder : folders) {
    std::optional<SystemError> failure;
    unsigned retry = 0;
    do {
      failure = folder.directory->removeSelf();
    } while (waitToRetry(&patience, failure, retry++));
    if (failure && !vanished(*failure)) {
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

KeptFiles planKeptFiles(Platform& platform, const std::string& installDir,
                        const std::optional<FileIdentity>& runningFile) {
  KeptFiles plan;
  plan.keep.identity = runningFile;
  plan.keep.paths.push_back(KeptPath{std::string(kRegisteredUninstaller)});
  KeptPath started = startNameBelow(platform, installDir);
  if (samePathBelow(started, plan.keep.paths.front())) {
    plan.roles.push_back(KeptRole::RegisteredAndStarted);
    return plan;
  }
  plan.roles.push_back(KeptRole::RegisteredUninstaller);
  if (!started.empty()) {
    plan.keep.paths.push_back(std::move(started));
    plan.roles.push_back(KeptRole::Started);
  }
  return plan;
}

std::optional<Error> removeKeptFiles(Platform& platform, const KeptFiles& plan,
                                     const std::vector<KeptFolder>& folders,
                                     const std::optional<std::string>& parkingFolder,
                                     Patience& patience) {
  // The registered uninstaller, if the walk met it (in the root, the last
  // folder), goes last of all: until it goes, running it again finishes the
  // job. It is the one to name when it stays.
  const KeptFolder* registeredIn = nullptr;
  const KeptEntry* registered = nullptr;
  for (const KeptFolder& folder : folders) {
    for (const KeptEntry& file : folder.files) {
      if (isRegistered(roleOf(plan, file))) {
        registeredIn = &folder;
        registered = &file;
      }
    }
  }
  if (const std::optional<std::string> hold = registrationHold(platform)) {
    // Every kept file stays: named is the registered uninstaller, else the
    // first met.
    for (const KeptFolder& folder : folders) {
      if (registered == nullptr && !folder.files.empty()) {
        registeredIn = &folder;
        registered = &folder.files.front();
      }
    }
    if (registered != nullptr) {
      return Error{"remove", registeredIn->path + "\\" + registered->name, 0, *hold};
    }
  }
  Parking parking(platform, parkingFolder);
  std::optional<Error> first;
  for (const KeptFolder& folder : folders) {
    for (const KeptEntry& file : folder.files) {
      if (&file != registered) {
        std::optional<Error> failure =
            removeKept(folder, file, roleOf(plan, file), plan.keep.identity, parking, patience);
        if (failure && !first) {
          first = std::move(failure);
        }
      }
    }
  }
  if (registered != nullptr) {
    if (std::optional<Error> failure =
            removeKept(*registeredIn, *registered, roleOf(plan, *registered), plan.keep.identity,
                       parking, patience)) {
      first = std::move(failure);
    }
  }
  if (first) {
    return first;
  }
  return removeKeptFolders(folders, patience);
}

}  // namespace nuvra

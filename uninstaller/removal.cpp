#include "removal.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "messages.h"
#include "own_image.h"
#include "paths.h"
#include "program_search.h"
#include "progress.h"
#include "remove_tree.h"

namespace nuvra {

std::string registrationRemovalCommand(const std::string& reg, const ProductIdentity& product) {
  // "/f" deletes the key with its values and subkeys without asking.
  return buildCommandLine({reg, "delete", std::string(product.uninstallKey), "/f"});
}

namespace {

// A relative location names a place under the current directory, which the
// removal may have to change: each is pinned down first, as an absolute,
// normalised path. The platform only puts the current directory (or drive)
// in front; the elements, leading ".." included, are folded here, because in
// the \\?\ form that the removal uses they would be taken literally.
Result<std::string> pinned(FileSystem& fileSystem, const std::string& path) {
  const Result<std::string, SystemError> absolute = fileSystem.absolutePath(path);
  if (!absolute.ok()) {
    return Error::fromSystem("resolve", path, absolute.error());
  }
  return cleanPath(absolute.value());
}

// A shortcut is one file (or link), read-only or not, taken away through its
// folder. A missing or locked one is no reason to stop, nor to say anything.
void removeShortcut(FileSystem& fileSystem, const Result<std::string>& path) {
  if (path.ok()) {
    (void)removeEntry(fileSystem, path.value(), EntryInfo{EntryType::File, false}, nullptr);
  }
}

// Why the uninstaller that the registration names must stay where it is;
// nullopt once the registration is gone for good. A look that cannot tell
// counts as "still there". So does a deletion not yet on disk: the system
// writes the hive lazily, and after a power cut the key could be back while
// the uninstaller, its file journaled by the file system on a schedule of
// its own, is gone. The hive is written out before the file leaves.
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

bool samePathBelow(const KeptPath& a, const KeptPath& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return sameName(x, y); });
}

}  // namespace

void removeInstallation(Platform& platform, const InstallLocations& locations) {
  FileSystem& fileSystem = platform.fileSystem();

  // The running file is known by what it is, not only by the name it was
  // started by: a hard link of the registered uninstaller, the installation
  // reached through another drive letter, a share or a junction all name
  // the one file that Windows deletes under none of its names. Read first,
  // before anything moves.
  RunningFile running;
  running.identity = ownImageIdentity(platform);

  say(platform, StdStream::Output, removingMessage(locations.installDir));
  // Every place the run touches is pinned while the current directory is
  // still the one the run was started in, so that a relative one keeps
  // meaning what it meant there.
  const Result<std::string> installDir = pinned(fileSystem, locations.installDir);
  const Result<std::string> desktopShortcut = pinned(fileSystem, locations.desktopShortcut);
  const Result<std::string> startMenuShortcut = pinned(fileSystem, locations.startMenuShortcut);

  // The uninstaller that the registration names, and the running program's
  // file when it lies in the installation directory (usually the same file:
  // the uninstaller runs from there), are kept, whole and where they are,
  // until the registration is gone, so that a run cut short at any moment
  // (Ctrl+C, a closed window, a log-off, a fleet tool's timeout) or one whose
  // `reg` fails leaves an uninstaller where the registration says, and
  // running it again finishes the job. That holds when this run is a copy
  // started elsewhere, too. The current directory steps out of the way first,
  // once every place is pinned.
  // What earlier runs parked in the temp folder is swept; a temp folder that
  // the removal takes away with the rest is no place to wait in, and counts
  // as none.
  const std::optional<std::string> tempFolder = parkingFolder(
      fileSystem,
      temporaryFolder(platform.environmentVariable("TMP"), platform.environmentVariable("TEMP")),
      installDir.ok() ? installDir.value() : std::string());
  if (tempFolder) {
    sweepParkedImages(fileSystem, *tempFolder);
  }
  std::vector<KeptPath> keep;
  if (installDir.ok()) {
    leaveDirectory(platform);
    keep.push_back(KeptPath{std::string(kRegisteredUninstaller)});
    KeptPath ownImage = ownImageBelow(platform, installDir.value());
    if (samePathBelow(ownImage, keep.front())) {
      running.keptPath = 0;
    } else if (!ownImage.empty()) {
      running.keptPath = keep.size();
      keep.push_back(std::move(ownImage));
    }
  }

  // A file that a scanner holds for a moment is waited for, within a bound
  // for the whole run. What the user sees does not change: a refusal that
  // lasts a moment becomes the success it would be a moment later, and a
  // file held for good is reported as before, only somewhat later.
  Patience patience(platform.clock());
  ProgressLine progress(platform);
  TreeRemoval tree =
      installDir.ok()
          ? removeTree(
                fileSystem, patience, installDir.value(), keep,
                [&progress](std::uint64_t removed) { progress.update(removed); }, running.identity)
          : TreeRemoval{installDir.error(), {}};
  progress.clear();
  if (tree.failure) {
    say(platform, StdStream::Error, removalWarningMessage(*tree.failure));
  }

  removeShortcut(fileSystem, desktopShortcut);
  removeShortcut(fileSystem, startMenuShortcut);

  // The registration goes through the system's own `reg` tool. It is looked
  // up on PATH only, so a reg.exe planted in the current directory never
  // runs; if it is not found, nothing is started.
  const std::optional<std::string> reg =
      findProgram(fileSystem, "reg", platform.environmentVariable("PATH"),
                  platform.environmentVariable("PATHEXT"));
  if (reg) {
    platform.runAndWait(*reg, registrationRemovalCommand(*reg, kProduct));
  }

  // Last, the kept files and the folders that held them, when nothing else
  // stood: if something did, the uninstaller stays where the user expects
  // it, to be run again once that something is let go. They leave only once
  // the registration is seen to be gone, and that on disk: whatever became
  // of `reg` (refused by a policy, not found, failed), while the
  // registration names the uninstaller, it stays there, whole, for running
  // it again to finish the job. What stands now is the installation
  // directory's one warning.
  if (!tree.kept.empty() && !tree.failure) {
    const std::optional<std::string> hold = registrationHold(platform);
    if (const std::optional<Error> failure =
            removeKeptFiles(platform, tree.kept, running, hold, tempFolder, patience)) {
      say(platform, StdStream::Error, removalWarningMessage(*failure));
    }
  }
}

}  // namespace nuvra

#include "removal.h"

#include <cstdint>
#include <optional>

#include "kept_files.h"
#include "messages.h"
#include "parking.h"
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

// Moves the current directory to the system directory (which always
// exists, and is never inside an installation), whatever it was: a current
// directory inside the installation, reached by any name (another drive
// letter, the Unix path under Wine, a junctioned parent), keeps that folder
// from going, and no comparison of names can tell them all.
void leaveDirectory(Platform& platform) {
  (void)platform.fileSystem().setCurrentDirectory(platform.systemDirectory());
}

}  // namespace

void removeInstallation(Platform& platform, const InstallLocations& locations) {
  FileSystem& fileSystem = platform.fileSystem();

  // The running file is known by what it is, not only by the name it was
  // started by: a hard link of the registered uninstaller, the installation
  // reached through another drive letter, a share or a junction all name
  // the one file that Windows deletes under none of its names. Read first,
  // before anything moves.
  const std::optional<FileIdentity> runningFile = runningFileIdentity(platform);

  say(platform, StdStream::Output, removingMessage(locations.installDir));
  // Every place the run touches is pinned while the current directory is
  // still the one the run was started in, so that a relative one keeps
  // meaning what it meant there.
  const Result<std::string> installDir = pinned(fileSystem, locations.installDir);
  const Result<std::string> desktopShortcut = pinned(fileSystem, locations.desktopShortcut);
  const Result<std::string> startMenuShortcut = pinned(fileSystem, locations.startMenuShortcut);

  // What earlier runs parked is swept; a temp folder that the removal takes
  // away with the rest is no place to wait in, and counts as none.
  const std::optional<std::string> parkingFolder = parkingFolderFor(
      fileSystem,
      temporaryFolder(platform.environmentVariable("TMP"), platform.environmentVariable("TEMP")),
      installDir.ok() ? installDir.value() : std::string());
  if (parkingFolder) {
    sweepParkedFiles(fileSystem, *parkingFolder);
  }

  // The kept files stay, whole and where they are, until the very end (see
  // kept_files.h). The current directory steps out of the way first, once
  // every place is pinned.
  Keep kept;
  if (installDir.ok()) {
    leaveDirectory(platform);
    kept = planKeptFiles(platform, installDir.value(), runningFile);
  }

  // A file that a scanner holds for a moment is waited for, within a bound
  // for the whole run. What the user sees does not change: a refusal that
  // lasts a moment becomes the success it would be a moment later, and a
  // file held for good is reported as before, only somewhat later.
  Patience patience(platform.clock());
  ProgressLine progress(platform);
  TreeRemoval tree =
      installDir.ok() ? removeTree(fileSystem, patience, installDir.value(), kept,
                                   [&progress](std::uint64_t removed) { progress.update(removed); })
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
  // it, to be run again once that something is let go. What stands now is
  // the installation directory's one warning.
  if (!tree.kept.empty() && !tree.failure) {
    if (const std::optional<Error> failure =
            removeKeptFiles(platform, kept, tree.kept, parkingFolder, patience)) {
      say(platform, StdStream::Error, removalWarningMessage(*failure));
    }
  }
}

}  // namespace nuvra

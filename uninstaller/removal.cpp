#include "removal.h"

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
// removal may have to change: each is pinned down first. One that cannot be
// made absolute is kept as it is, and its removal reports why.
std::string pinned(FileSystem& fileSystem, const std::string& path) {
  Result<std::string> absolute = absoluteCleanPath(fileSystem, path);
  return absolute.ok() ? std::move(absolute).value() : path;
}

// Whether the registration is known to be gone: a look that cannot tell
// counts as "still there".
bool registrationGone(Platform& platform) {
  const Result<bool, SystemError> exists =
      platform.currentUserKeyExists(registrationSubkey(kProduct));
  return exists.ok() && !exists.value();
}

}  // namespace

void removeInstallation(Platform& platform, const InstallLocations& locations) {
  FileSystem& fileSystem = platform.fileSystem();

  say(platform, StdStream::Output, removingMessage(locations.installDir));
  const std::string installDir = pinned(fileSystem, locations.installDir);
  const std::string desktopShortcut = pinned(fileSystem, locations.desktopShortcut);
  const std::string startMenuShortcut = pinned(fileSystem, locations.startMenuShortcut);

  // The uninstaller usually runs from inside the folder it removes. Its
  // current directory steps out of the way first; its own file is kept, whole
  // and where it was started from, until the registration is gone, so that a
  // run cut short at any moment (Ctrl+C, a closed window, a log-off, a fleet
  // tool's timeout) leaves an uninstaller where the registration says, and
  // running it again finishes the job. What earlier runs parked in the temp
  // folder is swept; a temp folder that the removal takes away with the rest
  // is no place to wait in, and counts as none.
  const std::optional<std::string> tempFolder = parkingFolder(
      fileSystem,
      temporaryFolder(platform.environmentVariable("TMP"), platform.environmentVariable("TEMP")),
      installDir);
  if (tempFolder) {
    sweepParkedImages(fileSystem, *tempFolder);
  }
  KeptPath ownImage;
  if (isAbsolutePath(installDir)) {
    leaveDirectory(platform, installDir);
    ownImage = ownImageBelow(platform, installDir);
  }

  // A file that a scanner holds for a moment is waited for, within a bound
  // for the whole run. What the user sees does not change: a refusal that
  // lasts a moment becomes the success it would be a moment later, and a
  // file held for good is reported as before, only somewhat later.
  Patience patience(platform.clock());
  ProgressLine progress(platform);
  TreeRemoval tree = removeTree(fileSystem, patience, installDir, ownImage,
                                [&progress](std::uint64_t removed) { progress.update(removed); });
  progress.clear();
  if (tree.failure) {
    say(platform, StdStream::Error, removalWarningMessage(*tree.failure));
  }

  // A missing or locked shortcut is no reason to stop, nor to say anything.
  (void)removeFile(fileSystem, desktopShortcut);
  (void)removeFile(fileSystem, startMenuShortcut);

  // The registration goes through the system's own `reg` tool. It is looked
  // up on PATH only, so a reg.exe planted in the current directory never
  // runs; if it is not found, nothing is started.
  const std::optional<std::string> reg =
      findProgram(fileSystem, "reg", platform.environmentVariable("PATH"),
                  platform.environmentVariable("PATHEXT"));
  if (reg) {
    platform.runAndWait(*reg, registrationRemovalCommand(*reg, kProduct));
  }

  // Last, the uninstaller's own file and the folders that held it, when
  // nothing else stood: if something did, the uninstaller stays where the
  // user expects it, to be run again once that something is let go. It
  // leaves only once the registration is seen to be gone: whatever became of
  // `reg` (refused by a policy, not found, failed), while the registration
  // names this file, the file stays there, whole, for running it again to
  // finish the job. What stands now is the installation directory's one
  // warning.
  if (tree.kept && !tree.failure) {
    const std::optional<std::string> parkIn =
        registrationGone(platform) ? tempFolder : std::nullopt;
    if (const std::optional<Error> failure =
            removeOwnImage(platform, *tree.kept, parkIn, patience)) {
      say(platform, StdStream::Error, removalWarningMessage(*failure));
    }
  }
}

}  // namespace nuvra

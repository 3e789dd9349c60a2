#include "removal.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "held_files.h"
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

// What the removal is to do, settled before anything changes.
struct Plan {
  // Every place the run touches, pinned while the current directory is
  // still the one the run was started in, so that a relative one keeps
  // meaning what it meant there.
  Result<std::string> installDir;
  Result<std::string> desktopShortcut;
  Result<std::string> startMenuShortcut;
  // Where what cannot go at once waits, and what earlier runs left is swept:
  // the temp folder, unless the removal takes it away with the rest.
  std::optional<std::string> parkingFolder;
  // What stays, whole and where it is, until the very end (see kept_files.h).
  Keep kept;
};

Plan planRemoval(Platform& platform, const InstallLocations& locations) {
  FileSystem& fileSystem = platform.fileSystem();
  // The running file is known by what it is, not only by the name it was
  // started by: a hard link of the registered uninstaller, the installation
  // reached through another drive letter, a share or a junction all name
  // the one file that Windows deletes under none of its names. Read first,
  // before anything moves.
  const std::optional<FileIdentity> runningFile = runningFileIdentity(platform);
  Plan plan{pinned(fileSystem, locations.installDir),
            pinned(fileSystem, locations.desktopShortcut),
            pinned(fileSystem, locations.startMenuShortcut),
            std::nullopt,
            {}};
  const std::string installDir = plan.installDir.ok() ? plan.installDir.value() : std::string();
  plan.parkingFolder = parkingFolderFor(
      fileSystem,
      temporaryFolder(platform.environmentVariable("TMP"), platform.environmentVariable("TEMP")),
      installDir);
  if (plan.installDir.ok()) {
    plan.kept = planKeptFiles(platform, installDir, runningFile);
  }
  return plan;
}

// Moves the current directory out of the way, whatever it was: a current
// directory inside the installation, reached by any name (another drive
// letter, the Unix path under Wine, a junctioned parent), keeps that folder
// from going, and no comparison of names can tell them all. It goes to the
// first that the user may enter of the system directory, the Windows
// directory and the root of the system drive: each always exists, and none
// is ever inside an installation. Where none may be entered, the run goes on
// where it is, and says nothing of it.
void stepOut(Platform& platform) {
  FileSystem& fileSystem = platform.fileSystem();
  const std::string system = platform.systemDirectory();
  if (!fileSystem.setCurrentDirectory(system)) {
    return;
  }
  const std::string windows = platform.windowsDirectory();
  if (!fileSystem.setCurrentDirectory(windows)) {
    return;
  }
  const std::string_view drive = volumeOf(system.empty() ? windows : system);
  if (!drive.empty()) {
    (void)fileSystem.setCurrentDirectory(std::string(drive) + "\\");
  }
}

// The installation directory but what is kept to the end, showing how far
// it has got on a console; what stands of it is the one warning. A file that
// someone holds open for a moment is waited for, within `patience`, and one
// they hold for good, sharing deletion, waits in the parking folder instead
// of keeping its folder.
TreeRemoval removeInstallDir(Platform& platform, const Plan& plan, Patience& patience) {
  std::optional<HeldFiles> held;
  if (plan.parkingFolder) {
    held.emplace(platform, *plan.parkingFolder);
  }
  ProgressLine progress(platform);
  TreeRemoval tree = plan.installDir.ok()
                         ? removeTree(
                               platform.fileSystem(), patience, plan.installDir.value(), plan.kept,
                               [&progress](std::uint64_t removed) { progress.update(removed); },
                               held ? &*held : nullptr)
                         : TreeRemoval{plan.installDir.error(), {}};
  progress.clear();
  if (tree.failure) {
    say(platform, StdStream::Error, removalWarningMessage(*tree.failure));
  }
  return tree;
}

// A shortcut is one file (or link), read-only or not, taken away through its
// folder. A missing or locked one is no reason to stop, nor to say anything.
void removeShortcut(FileSystem& fileSystem, const Result<std::string>& path) {
  if (path.ok()) {
    (void)removeEntry(fileSystem, path.value(), EntryInfo{EntryType::File, false}, nullptr);
  }
}

// The registration goes through the system's own `reg` tool. It is looked
// up on PATH only, so a reg.exe planted in the current directory never runs;
// if it is not found, nothing is started.
void removeRegistration(Platform& platform) {
  const std::optional<std::string> reg =
      findProgram(platform.fileSystem(), "reg", platform.environmentVariable("PATH"),
                  platform.environmentVariable("PATHEXT"));
  if (reg) {
    platform.runAndWait(*reg, registrationRemovalCommand(*reg, kProduct));
  }
}

// The kept files and the folders that held them, when nothing else stood:
// if something did, the uninstaller stays where the user expects it, to be
// run again once that something is let go, and what stands is already the
// installation directory's one warning.
void removeLastOfAll(Platform& platform, const Plan& plan, const TreeRemoval& tree,
                     Patience& patience) {
  if (tree.kept.empty() || tree.failure) {
    return;
  }
  if (const std::optional<Error> failure =
          removeKeptFiles(platform, plan.kept, tree.kept, plan.parkingFolder, patience)) {
    say(platform, StdStream::Error, removalWarningMessage(*failure));
  }
}

}  // namespace

void removeInstallation(Platform& platform, const InstallLocations& locations) {
  say(platform, StdStream::Output, removingMessage(locations.installDir));
  const Plan plan = planRemoval(platform, locations);
  // Waits for what is held for a moment, within one bound for the whole
  // run: a refusal that lasts a moment becomes the success it would be a
  // moment later, and a file held for good is reported as before, only
  // somewhat later.
  Patience patience(platform.clock());

  if (plan.parkingFolder) {
    sweepParkedFiles(platform.fileSystem(), *plan.parkingFolder);
  }
  if (plan.installDir.ok()) {
    stepOut(platform);
  }
  const TreeRemoval tree = removeInstallDir(platform, plan, patience);
  removeShortcut(platform.fileSystem(), plan.desktopShortcut);
  removeShortcut(platform.fileSystem(), plan.startMenuShortcut);
  removeRegistration(platform);
  removeLastOfAll(platform, plan, tree, patience);
}

}  // namespace nuvra

// Keeping the uninstaller out of its own way. It usually lives in the folder
// it removes, and Windows will delete neither the file of a running program
// nor a folder that is some process's current directory. A running program's
// file can, however, be moved within its volume. It is kept in place, whole,
// with the uninstaller that the registration names (when this run is a copy
// started elsewhere), until everything else is done and the registration is
// gone, so that a run cut short at any moment leaves an uninstaller where the
// registration says; only then does it move to the user's temp folder, for
// the folders that held it to go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform.h"
#include "remove_tree.h"

namespace nuvra {

// The user's temp folder as the system finds it (TMP, else TEMP), normalised;
// nullopt when neither names an absolute folder.
std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp);

// The temp folder as the place where the running program's file may wait:
// none when it is `installDir` (absolute) or lies inside it, for the removal
// takes that away. Inside, whatever either is called: by their long forms,
// or by one of the temp folder's folders being certainly `installDir`
// itself (another drive letter, a share, a junction on the way).
std::optional<std::string> parkingFolder(FileSystem& fileSystem,
                                         const std::optional<std::string>& tempFolder,
                                         const std::string& installDir);

// The name under which the running program's file waits in the temp folder,
// and the test that recognises such a file, so that a later run can sweep
// what an earlier one left: nuvra-uninstall-<process id>-<attempt>.tmp.
std::string parkedImageName(std::uint32_t processId, unsigned attempt);
bool isParkedImageName(std::string_view name);

// Deletes the files that earlier runs parked in `tempFolder`. A file still in
// use (its program still running) stays, silently.
void sweepParkedImages(FileSystem& fileSystem, const std::string& tempFolder);

// Moves the current directory to the system directory (which always
// exists, and is never inside an installation), whatever it was: a current
// directory inside the installation, reached by any name (another drive
// letter, the Unix path under Wine, a junctioned parent), keeps that folder
// from going, and no comparison of names can tell them all. Every place the
// run touches is absolute before this.
void leaveDirectory(Platform& platform);

// The running program's file by its names below `installDir` (absolute), one
// a level, as the removal should keep it for last; empty when it lies
// elsewhere or cannot be told. Both paths are compared in their long forms,
// so an installation directory named in 8.3 form still holds it.
KeptPath ownImageBelow(Platform& platform, const std::string& installDir);

// What the running program's file is, whatever name it was started by (a
// link at its end followed); nullopt when that cannot be read. Read once, at
// the start of the removal, before anything moves.
std::optional<FileIdentity> ownImageIdentity(Platform& platform);

// How the removal knows the running program's file among the kept ones.
struct RunningFile {
  // The index of the kept path that names it below the installation
  // directory, if one does.
  std::optional<std::size_t> keptPath;
  // What it is, when that could be read. A kept file whose identity can be
  // read too is the running one exactly when the two are certainly the same
  // (see certainlySameFile), whatever either is called; when either cannot
  // tell, the names decide.
  std::optional<FileIdentity> identity;
};

// The last step of a removal that kept files (the uninstaller that the
// registration names, the running program's file by each of its names),
// once nothing else of the installation directory stood. While `hold` gives
// a reason (the registration may still name the uninstaller), every kept
// file stays where it is, whole, with the folders that hold it, and the
// failure returned names one of them (the registered one first) with that
// reason. Otherwise every name of the running program's file moves to
// `parkIn`, every other kept file is deleted, the registered one last of
// all, and then the folders go. A kept file whose deletion is refused as a
// running program's is (by another process, or unrecognised) is parked too.
// Without `parkIn`, or when the running file cannot move there (no such
// folder, another volume), it stays with its folders, and the failure is the
// system's reason for not deleting it. A refusal that may last only a moment
// is tried again within `patience`. A kept file that has vanished (another
// run took it first) counts as gone. Once moved, the running file stays in
// the temp folder whatever becomes of the folders, for the next run to sweep.
std::optional<Error> removeKeptFiles(Platform& platform, std::vector<KeptFolder>& kept,
                                     const RunningFile& running,
                                     const std::optional<std::string>& hold,
                                     const std::optional<std::string>& parkIn, Patience& patience);

}  // namespace nuvra

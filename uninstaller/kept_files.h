// The kept files: what the removal leaves for last below the installation
// directory, and how each goes once it may. Usually the uninstaller lives in
// the folder it removes, and Windows deletes neither the file of a running
// program nor a folder that holds one.
//
// The registration rule: the uninstaller that the registration names stays
// where it says, whole, with the folders that hold it, until the
// registration is gone, and gone on disk. A run cut short at any moment, or
// one whose `reg` fails, then leaves an uninstaller where the registration
// says, and running it again finishes the job. removeKeptFiles enforces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "patience.h"
#include "platform.h"
#include "remove_tree.h"

namespace nuvra {

// Why a file is kept.
enum class KeptRole : std::uint8_t {
  // The uninstaller that the registration names, the run started by another
  // name (a copy elsewhere, a hard link).
  RegisteredUninstaller,
  // The same, and the name the run was started by: the usual case.
  RegisteredAndStarted,
  // The name below the installation directory that the run was started by,
  // when it is not the registered uninstaller's.
  Started,
  // Another name of the running file that the removal met on its way (a
  // hard link): Windows deletes it under none of its names.
  OtherNameOfRunningFile,
};

// What the running program's file is, whatever name it was started by (a
// link at its end followed); nullopt when that cannot be read. Read once, at
// the start of the removal, before anything moves.
std::optional<FileIdentity> runningFileIdentity(Platform& platform);

// The kept files of a removal of `installDir` (absolute), the running file
// known by `runningFile`, each with its role: the registered uninstaller and
// the name the run was started by, by their paths, and every other name of
// the running file, by its identity. The start name is compared with
// `installDir` in their long forms, so an installation directory named in
// 8.3 form still holds it.
Keep planKeptFiles(Platform& platform, const std::string& installDir,
                   const std::optional<FileIdentity>& runningFile);

// The last step of the removal, once nothing else of the installation
// directory stood: the kept files that the removal met, in `folders` (see
// removeTree), and then those folders. While the registration rule holds
// them, every kept file stays, and the failure names the registered
// uninstaller (else the first met) with the reason. Otherwise the running
// file moves, under each of its names, to the parking folder, every other
// kept file is deleted, and the folders go, innermost first. The registered
// uninstaller goes last of all, and only once every other kept file has
// gone: while one stays, so does it, and the failure names the one that
// stays. A kept file whose deletion is refused as a
// running program's is (by another process, or unrecognised) is parked too.
// Without a parking folder, or when the running file cannot move there, it
// stays with its folders, and the failure is the system's reason for not
// deleting it. A refusal that may last only a moment is tried again within
// `patience`; a kept file another run took first counts as gone.
std::optional<Error> removeKeptFiles(Platform& platform, const Keep& plan,
                                     const std::vector<KeptFolder>& folders,
                                     const std::optional<std::string>& parkingFolder,
                                     Patience& patience);

}  // namespace nuvra

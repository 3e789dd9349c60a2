// Keeping the uninstaller out of its own way. It usually lives in the folder
// it removes, and Windows will delete neither the file of a running program
// nor a folder that is some process's current directory. A running program's
// file can, however, be moved within its volume: it waits in the user's temp
// folder while the tree goes, and comes back if anything else had to stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace nuvra {

// The user's temp folder as the system finds it (TMP, else TEMP), normalised;
// nullopt when neither names an absolute folder.
std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp);

// The name under which the running program's file waits in the temp folder,
// and the test that recognises such a file, so that a later run can sweep
// what an earlier one left: nuvra-uninstall-<process id>-<attempt>.tmp.
std::string parkedImageName(std::uint32_t processId, unsigned attempt);
bool isParkedImageName(std::string_view name);

struct ParkedImage {
  std::string original;  // where the program's file was
  std::string parked;    // where it is now, in the temp folder
  // The folders from the installation directory down to the file's own, so
  // that they can be made again if the file has to go back.
  std::vector<std::string> folders;
};

// Deletes the files that earlier runs parked in `tempFolder`. A file still in
// use (its program still running) stays, silently.
void sweepParkedImages(FileSystem& fileSystem, const std::string& tempFolder);

// When the current directory is `installDir` (absolute) or lies inside it,
// moves it to the installation directory's parent, or failing that to the
// system directory.
void leaveDirectory(Platform& platform, const std::string& installDir);

// When the running program's file lies inside `installDir` (absolute), behind
// nothing but plain folders, moves it to the temp folder. nullopt when it is
// elsewhere or cannot be moved; it then stays where it is.
std::optional<ParkedImage> parkOwnImage(Platform& platform, const std::string& installDir,
                                        const std::optional<std::string>& tempFolder);

// Moves the parked file back to where it was, making its folders again as
// needed, so that the uninstaller can be run again.
void restoreOwnImage(FileSystem& fileSystem, const ParkedImage& image);

}  // namespace nuvra

// The parking folder: the user's temp folder, where the running program's
// file waits once it has moved out of the folders the removal takes away,
// and where the next run sweeps what earlier runs left. A running program's
// file cannot be deleted, but it can move within its volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "patience.h"
#include "platform.h"

namespace nuvra {

// The user's temp folder as the system finds it (TMP, else TEMP), normalised;
// nullopt when neither names an absolute folder.
std::optional<std::string> temporaryFolder(std::string_view tmp, std::string_view temp);

// The parking folder for a removal of `installDir` (absolute): the temp
// folder, unless it is `installDir` or lies inside it, for the removal takes
// that away. Inside, whatever either is called: by their long forms, or by
// one of the temp folder's folders being certainly `installDir` itself
// (another drive letter, a share, a junction on the way).
std::optional<std::string> parkingFolderFor(FileSystem& fileSystem,
                                            const std::optional<std::string>& tempFolder,
                                            const std::string& installDir);

// The name under which a parked file waits, and the test that recognises
// one, so that a later run can sweep what an earlier one left:
// nuvra-uninstall-<process id>-<attempt>.tmp.
std::string parkedFileName(std::uint32_t processId, unsigned attempt);
bool isParkedFileName(std::string_view name);

// The name under which a file that someone else held open waits in the
// parking folder for them to let go, moved out of the installation so that
// its folder could go: nuvra-uninstall-held-<process id>-<attempt>.tmp. It
// is never one of the running file's parked names.
std::string heldFileName(std::uint32_t processId, unsigned attempt);
bool isHeldFileName(std::string_view name);

// Deletes the files that earlier runs parked in `parkingFolder`, and those
// they moved out of someone's hold. A file still in use (its program still
// running, its holder not sharing deletion) stays, silently.
void sweepParkedFiles(FileSystem& fileSystem, const std::string& parkingFolder);

// One run's parking: the folder, and the next name to try there.
class Parking {
 public:
  // Without a parking folder, nothing can be parked.
  Parking(Platform& platform, const std::optional<std::string>& parkingFolder);

  // Moves the entry `name` out of `folder` into the parking folder: true
  // once it is out, whether moved there or taken by someone else first.
  // False when it stays: no parking folder, none there any more, another
  // volume, no rights, held for good.
  bool park(Directory& folder, const std::string& name, Patience& patience);

 private:
  std::string folder_;  // empty, and no attempts left, without a parking folder
  std::uint32_t processId_;
  unsigned nextAttempt_;
  unsigned attemptsLeft_;
};

}  // namespace nuvra

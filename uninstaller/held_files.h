// Files that someone else holds open, sharing deletion: a virus scanner, the
// search indexer, a log viewer. Where the system deletes only by marking (the
// classic disposition: FAT32 and exFAT volumes, many network shares, Windows
// before 10 1809), a marked file keeps its name in its folder until the
// holder lets go, and the folder cannot go before. Such a file moves out to
// the parking folder first and is marked there: its folder goes at once, and
// the file itself once let go.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error.h"
#include "platform.h"

namespace nuvra {

class HeldFiles {
 public:
  // Held files move to `parkingFolder` (absolute), under names of this
  // process's own.
  HeldFiles(Platform& platform, std::string parkingFolder);

  // Removes the file `name` of `folder`, which is at `folderPath`. Held open,
  // sharing deletion, where its name would stay, it moves out first and is
  // marked in the parking folder. When it cannot move there (another volume,
  // no rights, a parking folder gone) or cannot be deleted there (a running
  // program's file), it is back where it was and removed as it always was:
  // marked where it is, its folder staying until it is let go. The failure is
  // what Directory::remove says.
  std::optional<SystemError> remove(Directory& folder, const std::string& folderPath,
                                    const std::string& name, EntryInfo listed);

 private:
  // Moves the file out and marks it in the parking folder; false when it is
  // where it was. Rare: kept out of the walk's way, and small.
  [[gnu::cold]] bool moveOut(Directory& folder, const std::string& folderPath,
                             const std::string& name, EntryInfo listed);
  // The parking folder, opened once a file has to go there; null when it
  // cannot be.
  [[gnu::cold]] Directory* parked();

  FileSystem& fileSystem_;
  std::uint32_t processId_;
  std::string parkingFolder_;
  std::unique_ptr<Directory> parked_;
  unsigned nextAttempt_;
  unsigned attemptsLeft_;
  bool refused_ = false;  // the parking folder takes no file: each stays where it is
};

}  // namespace nuvra

#include "held_files.h"

#include <utility>

#include "parking.h"
#include "paths.h"
#include "patience.h"

namespace nuvra {
namespace {

// Names taken by earlier runs' held files (still held, or another process
// with a reused ID) are skipped; this many is far more than can be in the
// way.
constexpr unsigned kHeldAttempts = 64;

}  // namespace

// Named from a point the clock picks, as parked files are: a process ID
// comes back, and an earlier run's held file may still wait under its name.
HeldFiles::HeldFiles(Platform& platform, std::string parkingFolder)
    : fileSystem_(platform.fileSystem()),
      processId_(platform.processId()),
      parkingFolder_(std::move(parkingFolder)),
      nextAttempt_(static_cast<unsigned>(platform.clock().now().count())),
      attemptsLeft_(kHeldAttempts) {}

std::optional<SystemError> HeldFiles::remove(Directory& folder, const std::string& folderPath,
                                             const std::string& name, EntryInfo listed) {
  if (refused_) {
    return folder.remove(name, listed);
  }
  const Result<Held, SystemError> removal = folder.removeUnlessHeld(name, listed);
  if (!removal.ok()) {
    return removal.error();
  }
  if (removal.value() == Held::No || moveOut(folder, folderPath, name, listed)) {
    return std::nullopt;
  }
  return folder.remove(name, listed);
}

Directory* HeldFiles::parked() {
  if (!parked_ && !refused_) {
    Result<OpenedEntry, SystemError> opened =
        fileSystem_.openEntry(parkingFolder_, LinkAtEnd::Follow, OpenFor::ItsEntries);
    if (opened.ok() && opened.value().directory) {
      parked_ = std::move(opened.value().directory);
    } else {
      refused_ = true;
    }
  }
  return parked_.get();
}

bool HeldFiles::moveOut(Directory& folder, const std::string& folderPath, const std::string& name,
                        EntryInfo listed) {
  while (attemptsLeft_ > 0 && parked() != nullptr) {
    --attemptsLeft_;
    const std::string aside = heldFileName(processId_, nextAttempt_++);
    if (const std::optional<SystemError> failure =
            folder.move(name, joinPath({parkingFolder_, aside}))) {
      if (failure->code == kErrorFileExists || failure->code == kErrorAlreadyExists) {
        continue;  // an earlier run's held file still waits there
      }
      // Gone meanwhile: what was asked for has happened.
      if (failure->code == kErrorFileNotFound || failure->code == kErrorDeletePending) {
        return true;
      }
      // Another volume, or the parking folder gone: so for every held file.
      // Anything else (no rights, a holder that stopped sharing deletion)
      // is this file's alone.
      refused_ = failure->code == kErrorNotSameDevice || failure->code == kErrorPathNotFound;
      return false;
    }
    // A rename onto another name of the same file reports success and
    // changes nothing: the file is out only if its name is gone.
    if (folder.identity(name).ok()) {
      continue;
    }
    const std::optional<SystemError> marked = parked_->remove(aside, listed);
    if (!marked || countsAsRemoved(*marked)) {
      return true;
    }
    // It cannot be deleted there (a running program's file, say): back to
    // its own name, to be refused there as it always was.
    (void)parked_->move(aside, joinPath({folderPath, name}));
    return false;
  }
  return false;
}

}  // namespace nuvra

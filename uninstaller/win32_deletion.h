// Marking an open entry for deletion, and the choice between the system's two
// ways of doing it. Windows only.
#pragma once

#include <windows.h>

#include <optional>

#include "error.h"

namespace nuvra {

// Which disposition a file system uses. The shipped program takes the
// extended one wherever the system offers it; the classic one alone is what
// Windows before 10 1809, Wine and some file systems (FAT, some network
// shares) leave, and a test can ask for it on a system that has both.
enum class Disposition { AsOffered, ClassicOnly };

// Deletes entries through handles opened with DELETE access. One per file
// system: whether the extended disposition works is learned from the first
// answer and kept, since paying one failed call per file for it would be
// waste. A removal never follows a link to another volume, so one answer
// holds for a whole tree.
class Deletion {
 public:
  explicit Deletion(Disposition disposition)
      : state_(disposition == Disposition::ClassicOnly ? State::Refused : State::Untried) {}

  // Whether only the classic disposition is known to work here; deleting a
  // writable file then takes a single open with FILE_DELETE_ON_CLOSE.
  [[nodiscard]] bool classicOnly() const { return state_ == State::Refused; }
  // Whether the extended disposition is known to work here: a deleted name
  // leaves its folder at once, whoever else holds the file.
  [[nodiscard]] bool takesExtended() const { return state_ == State::Taken; }

  // Marks the entry open on `handle` for deletion when the handle closes,
  // read-only or not. `listedReadOnly`: the listing said so, and the classic
  // disposition would be refused anyway.
  std::optional<SystemError> mark(HANDLE handle, bool listedReadOnly);

  // The extended disposition alone: nullopt, with nothing marked, when the
  // system does not offer it, else the Win32 error code (ERROR_SUCCESS when
  // marked).
  std::optional<DWORD> markExtended(HANDLE handle);

 private:
  enum class State { Untried, Taken, Refused };

  State state_;
};

}  // namespace nuvra

// A directory held open on Win32: listed through its handle, its entries
// opened and removed by their single names relative to it. Windows only.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform.h"
#include "win32_deletion.h"
#include "win32_handle.h"

namespace nuvra {

// What the directories of one file system share: the buffer listings are
// read into (one directory is listed at a time) and how entries are deleted.
struct DirectoryContext {
  explicit DirectoryContext(Disposition disposition) : deletion(disposition) {}

  std::vector<std::byte> listingBuffer;
  Deletion deletion;
};

// Every open here shares everything: the walk must not lock anyone out of
// what it is about to delete anyway, nor be locked out by a reader.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The access a walk asks for on a directory: list it, delete it, read what it
// is, and clear its read-only attribute where the system cannot be told to
// ignore it. SYNCHRONIZE goes with synchronous I/O, so that a listing call
// returns with its answer instead of STATUS_PENDING.
inline constexpr ACCESS_MASK kWalkAccess =
    FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// What the walk settles for when some of it is refused, tried in this order.
// An ACL may deny writing attributes, or deleting (the directory's contents
// can still go then); DELETE also meets a sharing violation when someone has
// the directory open without FILE_SHARE_DELETE, as every process does with its
// current directory. The last step only tells what the entry is. A handle that
// lacks a right makes the call that needs it fail with the system's own error
// later, which is the error the user should see.
inline constexpr std::array<ACCESS_MASK, 4> kWalkAccessSteps = {
    kWalkAccess,
    FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_READ_ATTRIBUTES | SYNCHRONIZE,
};

// A folder reached through a path only to remove one of its entries (a
// shortcut's folder: the user's Desktop; the temp folder) is not itself to
// go: no DELETE, which while held would turn away everyone who opens the
// folder without sharing deletion (Explorer, a console changing into it).
// Should it be asked to remove itself after all, the right is asked for then.
inline constexpr std::array<ACCESS_MASK, 2> kFolderAccessSteps = {
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_READ_ATTRIBUTES | SYNCHRONIZE,
};

// Opens with the first of `steps` that the system grants. `attempt` opens
// with the access it is given and returns a Win32 error code (ERROR_SUCCESS
// when it opened).
template <typename Attempt>
DWORD openGranting(std::span<const ACCESS_MASK> steps, const Attempt& attempt, UniqueHandle& handle,
                   ACCESS_MASK& granted) {
  DWORD error = ERROR_SUCCESS;
  for (const ACCESS_MASK access : steps) {
    // A sharing violation comes from DELETE (or from listing): a step that
    // still asks for DELETE would only meet it again.
    if (error == ERROR_SHARING_VIOLATION && (access & DELETE) != 0) {
      continue;
    }
    error = attempt(access, handle);
    if (error == ERROR_SUCCESS) {
      granted = access;
      return error;
    }
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      return error;
    }
  }
  return error;
}

// An entry opened without following it, as its handle describes it: a plain
// directory keeps the handle (opened with `granted`) for a walk, anything
// else lets it go.
Result<OpenedEntry, SystemError> openedEntry(UniqueHandle handle, ACCESS_MASK granted,
                                             const std::shared_ptr<DirectoryContext>& context);

}  // namespace nuvra

// Removal of files and directory trees, written against FileSystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "patience.h"
#include "platform.h"

namespace nuvra {

class HeldFiles;

// Told after each step of a removal how many entries it has taken away so
// far; may be empty.
using RemovalProgress = std::function<void(std::uint64_t removed)>;

// Why a file is kept: the caller's to say (kept_files.h). The walk hands it
// back with the file it kept, and never reads it.
enum class KeptRole : std::uint8_t;

// A file a removal leaves in place, found by its names below the removal's
// root.
struct KeptPath {
  std::vector<std::string> names;  // one a level, the file's own last
  KeptRole role;
};

// Any file, whatever it is called, that is certainly the one `identity`
// describes (see certainlySameFile) and whose removal is refused as a
// running program's file may be (see mayBeRunningFile): Windows refuses
// every name of a file that a process runs from that way. Its identity is
// read only on that refusal, so a walk that meets none costs nothing more.
struct KeptIdentity {
  FileIdentity identity;
  KeptRole role;
};

// What a removal leaves in place for its caller.
struct Keep {
  std::vector<KeptPath> paths;  // plain files, behind plain folders
  std::optional<KeptIdentity> identity;
};

// A kept file as the walk met it.
struct KeptEntry {
  std::string name;  // as its folder lists it
  EntryInfo listed;  // as the listing described it
  KeptRole role;     // of the first of Keep's rules that kept it
};

// A folder that holds kept files, itself or below, still open on the walk's
// own handle.
struct KeptFolder {
  std::unique_ptr<Directory> directory;
  std::string path;
  std::vector<KeptEntry> files;  // the kept files right in it
};

struct TreeRemoval {
  // The first failure among what stands; what was kept on purpose is none.
  std::optional<Error> failure;
  // The folders that hold the kept files the walk met, innermost first, the
  // root last; empty when it met none.
  std::vector<KeptFolder> kept;
};

// Removes `path` (absolute and normalised) and everything below it. A path
// that does not exist, and an entry that vanishes while the walk runs, count
// as removed. Links (name surrogates) are removed themselves and never
// followed, the root included; every directory is listed only through a
// handle that was opened without following a link and seen to be a plain
// directory, and every entry is opened and removed by its name through its
// parent's handle. Read-only entries are removed. An entry refused for a
// moment (in use, access denied, a directory not yet empty) is tried again
// within `patience`. On failure the walk goes on and removes what it can;
// the failure returned is the first, in the walk's order, among those that
// stand. Memory grows with the depth of the tree, not with the number of
// entries.
//
// What `keep` names stays where it is, with the folders that hold it, open
// on the walk's handles for the caller to take away through them. Files go
// through `held` where one is given, so that one someone holds open leaves
// its folder at once (see held_files.h).
TreeRemoval removeTree(FileSystem& fileSystem, Patience& patience, const std::string& path,
                       const Keep& keep = {}, const RemovalProgress& progress = {},
                       HeldFiles* held = nullptr);

// Removes the entry at `path` (absolute and normalised) itself, by its name
// through its folder's handle, so that the entry goes and never what a link
// points to; the folder is reached as any path is, a link in it followed.
// `listed` is what is known of the entry. A missing entry counts as removed.
// `patience` may be null: no retry then.
std::optional<Error> removeEntry(FileSystem& fileSystem, const std::string& path, EntryInfo listed,
                                 Patience* patience);

}  // namespace nuvra

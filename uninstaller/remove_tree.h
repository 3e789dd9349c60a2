// Removal of files and directory trees, written against FileSystem.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "platform.h"

namespace nuvra {

// Removes `path` and everything below it. A path that does not exist is
// success. Links (any reparse point) are removed themselves and never
// followed, the root included. Read-only entries are made writable and
// removed. On failure the walk goes on and removes what it can; the first
// failure met is returned. The walk is iterative: memory grows with the
// depth of the tree, not with the number of entries.
std::optional<Error> removeTree(FileSystem& fileSystem, const std::string& path);

// The absolute, normalised form of `path`: the current directory (or drive)
// in front of a relative one, then its elements folded lexically.
Result<std::string> absoluteCleanPath(FileSystem& fileSystem, const std::string& path);

// Removes one file (or link), read-only or not.
std::optional<Error> removeFile(FileSystem& fileSystem, const std::string& path);

}  // namespace nuvra

// Listing a directory through a handle held open on it, a batch of entries
// at a time, optionally only the names that match a pattern. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace nuvra {

class HandleListing {
 public:
  // Only names that match `pattern` (see Directory::listOnly); before the
  // first next().
  void listOnly(std::string_view pattern);

  // The next entry of the directory open on `handle` (null once it has been
  // closed), or nullopt at the end.
  // `buffer` is where batches are read; it may be shared with other listings
  // as long as one lists at a time, since each keeps its batch decoded. A
  // failure ends the listing and is stored in `error`.
  std::optional<DirEntry> next(HANDLE handle, std::vector<std::byte>& buffer,
                               std::optional<SystemError>& error);

 private:
  std::optional<SystemError> readBatch(HANDLE handle, std::vector<std::byte>& buffer);
  void decode(const std::vector<std::byte>& buffer, std::size_t filled);

  std::wstring pattern_;
  std::vector<DirEntry> batch_;
  std::size_t position_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace nuvra

#include "win32_listing.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "file_attributes.h"
#include "win32_native.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// A listing batch of 64 KB, as FindFirstFileExW's FIND_FIRST_EX_LARGE_FETCH,
// so that a folder of a few hundred entries comes in one call, and one more
// says there is nothing left. (Wine, too, answers each call with a trip to
// its server.) The buffer is shared by all the directories of a file system;
// each directory keeps only the entries of its batch, decoded, so an open
// directory costs little while the walk is below it (a tree 300 levels deep
// holds 300 directories open).
constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;

// The size of a FILE_FULL_DIR_INFO record up to its name.
constexpr std::size_t kRecordHeaderSize = offsetof(FILE_FULL_DIR_INFO, FileName);

}  // namespace

void HandleListing::listOnly(std::string_view pattern) { pattern_ = wideFromWtf8(pattern); }

std::optional<DirEntry> HandleListing::next(HANDLE handle, std::vector<std::byte>& buffer,
                                            std::optional<SystemError>& error) {
  for (;;) {
    if (position_ < batch_.size()) {
      return std::move(batch_[position_++]);
    }
    if (ended_) {
      return std::nullopt;
    }
    if (std::optional<SystemError> failure = readBatch(handle, buffer)) {
      error = std::move(failure);
      return std::nullopt;
    }
  }
}

// Reads the next batch of entries through the handle. The first call
// restarts the scan, so the listing is whole whatever was asked of the
// handle before, and hands over the pattern, which the system keeps for the
// handle's later calls: a folder of thousands of entries is filtered where
// it is stored, not read whole to find a few names.
std::optional<SystemError> HandleListing::readBatch(HANDLE handle, std::vector<std::byte>& buffer) {
  batch_.clear();
  position_ = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    ended_ = true;  // the directory has been removed through it
    return systemError(ERROR_INVALID_HANDLE);
  }
  if (buffer.size() < kListingBufferSize) {
    buffer.resize(kListingBufferSize);
  }
  const bool first = !started_;
  started_ = true;
  const bool filtered = first && !pattern_.empty();
  UNICODE_STRING pattern = unicodeString(pattern_);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryDirectoryFile(
      handle, nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size()),
      kFullDirectoryInformation, FALSE, filtered ? &pattern : nullptr, first ? TRUE : FALSE);
  if (!NT_SUCCESS(status)) {
    ended_ = true;
    batch_.shrink_to_fit();
    if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile)) {
      return std::nullopt;
    }
    return systemErrorFromStatus(status);
  }
  decode(buffer, std::min<std::size_t>(io.Information, buffer.size()));
  return std::nullopt;
}

// The records of one batch, chained by NextEntryOffset. They are copied out
// rather than cast in place: the buffer is bytes, and the names have no
// terminator.
void HandleListing::decode(const std::vector<std::byte>& buffer, std::size_t filled) {
  std::size_t offset = 0;
  for (;;) {
    FILE_FULL_DIR_INFO record{};
    if (offset + kRecordHeaderSize > filled) {
      break;
    }
    std::memcpy(&record, buffer.data() + offset, kRecordHeaderSize);
    const std::size_t nameOffset = offset + kRecordHeaderSize;
    if (nameOffset + record.FileNameLength > filled) {
      break;
    }
    std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + nameOffset, name.size() * sizeof(wchar_t));
    if (name != L"." && name != L"..") {
      // For a reparse point, the listing puts the reparse tag where the size
      // of the extended attributes would be (a reparse point has none): what
      // FindFirstFileW reports as dwReserved0.
      const DWORD tag =
          (record.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record.EaSize : 0;
      batch_.push_back(DirEntry{wtf8FromWide(name), entryInfoOf(record.FileAttributes, tag)});
    }
    if (record.NextEntryOffset == 0) {
      break;
    }
    offset += record.NextEntryOffset;
  }
}

}  // namespace nuvra

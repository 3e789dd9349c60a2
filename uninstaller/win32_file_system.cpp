#include "win32_file_system.h"

#include <windows.h>
// The native API's types and NtOpenFile build on those of windows.h.
#include <winternl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_attributes.h"
#include "paths.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// GetFileAttributesW and the find functions describe a reparse point itself,
// never its target: they do not open the file, they read its directory entry.
// A listing also carries the reparse tag (in dwReserved0), which tells a link
// from another kind of reparse point. GetFileAttributesW does not: there any
// reparse point counts as a link, the careful reading for a caller that only
// asks whether something is a plain file or folder.
EntryInfo entryInfoFromAttributes(DWORD attributes) {
  return entryInfoOf(attributes, kReparseTagNameSurrogate);
}

bool isDotOrDotDot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

class Win32DirectoryReader final : public DirectoryReader {
 public:
  // An enumeration with nothing in it.
  Win32DirectoryReader() = default;
  // An enumeration whose first entry FindFirstFileExW has already returned.
  Win32DirectoryReader(HANDLE find, const WIN32_FIND_DATAW& first)
      : find_(find), current_(first), havePending_(true) {}

  ~Win32DirectoryReader() override {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
    }
  }
  Win32DirectoryReader(const Win32DirectoryReader&) = delete;
  Win32DirectoryReader& operator=(const Win32DirectoryReader&) = delete;

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    while (find_ != INVALID_HANDLE_VALUE) {
      if (!havePending_) {
        if (FindNextFileW(find_, &current_) == 0) {
          const DWORD code = GetLastError();
          if (code != ERROR_NO_MORE_FILES) {
            error = systemError(code);
          }
          finish();
          return std::nullopt;
        }
      }
      havePending_ = false;
      if (isDotOrDotDot(current_.cFileName)) {
        continue;
      }
      return DirEntry{wtf8FromWide(current_.cFileName),
                      entryInfoOf(current_.dwFileAttributes, current_.dwReserved0)};
    }
    return std::nullopt;
  }

 private:
  // Closing the search as soon as it has ended lets the caller remove the
  // directory itself while this object is still alive.
  void finish() {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
      find_ = INVALID_HANDLE_VALUE;
    }
  }

  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW current_{};
  bool havePending_ = false;
};

// GetFullPathNameW with a buffer that grows to whatever the result needs, so a
// current directory beyond MAX_PATH works too.
std::optional<std::wstring> fullPathName(const std::wstring& path) {
  return queryText([&](wchar_t* buffer, DWORD size) {
    return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
}

// The entries of `path` whose names match `namePattern`.
DirectoryListing searchDirectory(const std::string& path, std::string_view namePattern) {
  std::wstring pattern = widePath(path);
  // A \\?\ path is taken literally, so "C:\" + "\*" would ask for an empty
  // element: only add the separator when it is not there yet.
  if (pattern.empty() || pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern += wideFromWtf8(namePattern);

  // FindExInfoBasic skips the 8.3 short names we never use (cheaper on
  // volumes that still generate them); LARGE_FETCH asks for bigger batches
  // per kernel round trip, which matters for trees of thousands of files.
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      // Nothing matched "*" at all: a root directory without entries has
      // not even "." and "..".
      return std::make_unique<Win32DirectoryReader>();
    }
    return systemError(code);
  }
  return std::make_unique<Win32DirectoryReader>(find, data);
}

// ---------------------------------------------------------------------------
// The walk through handles.
//
// The Win32 functions take whole paths, and the system resolves a path again
// at every call: a folder of the tree swapped for a junction between two calls
// would lead the next call into the junction's target. The native NtOpenFile
// takes a name relative to a handle the caller holds open
// (OBJECT_ATTRIBUTES.RootDirectory), the one thing no Win32 function offers.
// The walk opens each directory once, without following a link, learns on
// that handle what it is, and then reaches its entries by their single names
// through it. What becomes of the path above does not matter any more.
// (Wine keeps to this too: its server opens the name against the directory
// that the handle holds.)

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The few NTSTATUS values the walk tells apart. <ntstatus.h> would redefine
// the ones <windows.h> has already defined.
constexpr NTSTATUS ntStatus(std::uint32_t value) { return static_cast<NTSTATUS>(value); }
constexpr NTSTATUS kStatusAccessDenied = ntStatus(0xC0000022);
constexpr NTSTATUS kStatusFileIsADirectory = ntStatus(0xC00000BA);
// A read-only file or directory, or a running program's image, asked to be
// deleted. RtlNtStatusToDosError turns it into "access denied", like
// kStatusAccessDenied, and so into the code the core expects.
constexpr NTSTATUS kStatusCannotDelete = ntStatus(0xC0000121);

// The Win32 code for an NTSTATUS, by the system's own table: the core sees
// the codes it knows (2 and 3 not found, 5 access denied, 32 sharing
// violation, 145 directory not empty), and systemError finds the message.
DWORD dosError(NTSTATUS status) { return RtlNtStatusToDosError(status); }

// FileDispositionInfoEx (Windows 10 1809 and later) and its flags. mingw-w64
// declares them only for a _WIN32_WINNT newer than the 0x0A00 the build sets.
// 21 is the class's place in FILE_INFO_BY_HANDLE_CLASS on every version that
// has it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
  DWORD Flags;
};
// FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS, _IGNORE_READONLY_ATTRIBUTE.
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

// Whether the system takes FileDispositionInfoEx, learned from the first
// answer and kept for the process: Wine and systems before Windows 10 1809
// refuse it, and paying one failed call per file for that would be waste. The
// tree is one volume (links to others are never followed), so one answer
// holds for all of it.
enum class Support { Unknown, Yes, No };
std::atomic<Support> extendedDisposition{Support::Unknown};

// The access a walk asks for on a directory: list it, delete it, read what it
// is, and clear its read-only attribute where the system cannot be told to
// ignore it. SYNCHRONIZE goes with FILE_SYNCHRONOUS_IO_NONALERT, so that a
// listing call returns with its answer instead of STATUS_PENDING.
constexpr ACCESS_MASK kWalkAccess =
    FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

// What the walk settles for when some of it is refused, tried in this order.
// An ACL may deny writing attributes, or deleting (the directory's contents
// can still go then); DELETE also meets a sharing violation when someone has
// the directory open without FILE_SHARE_DELETE, as every process does with its
// current directory. The last step only tells what the entry is. A handle that
// lacks a right makes the call that needs it fail with the system's own error
// later, which is the error the user should see.
constexpr std::array<ACCESS_MASK, 4> kWalkAccessSteps = {
    kWalkAccess,
    FILE_LIST_DIRECTORY | DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_READ_ATTRIBUTES | SYNCHRONIZE,
};

// A folder reached through a path only to remove one of its entries (a
// shortcut's folder: the user's Desktop) is not itself to go: no DELETE, which
// while held would turn away everyone who opens the folder without sharing
// deletion (Explorer, a console changing into it). Should it be asked to
// remove itself after all, the right is asked for then.
constexpr std::array<ACCESS_MASK, 2> kFolderAccessSteps = {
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

// `name` as the single UTF-16 path element it must be. Anything else (empty,
// "." or "..", a separator, a stream name after ':', a NUL) is refused: the
// walk never resolves more than one element through a handle.
std::optional<std::wstring> singleName(std::string_view name) {
  std::wstring wide = wideFromWtf8(name);
  // UNICODE_STRING counts bytes in 16 bits.
  constexpr std::size_t kMaxLength = 0x7FFF;
  if (wide.empty() || wide == L"." || wide == L".." || wide.size() > kMaxLength ||
      wide.find_first_of(std::wstring_view(L"\\/:\0", 4)) != std::wstring::npos) {
    return std::nullopt;
  }
  return wide;
}

// Opens `name` inside the open directory `directory`; an empty name opens the
// directory itself again (with other access). The name is matched without
// regard to case, as CreateFileW does; a directory marked case-sensitive is
// matched exactly whatever the flag says.
NTSTATUS openRelative(HANDLE directory, std::wstring& name, ACCESS_MASK access, ULONG options,
                      UniqueHandle& handle) {
  UNICODE_STRING objectName{};
  objectName.Buffer = name.data();
  objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  objectName.MaximumLength = objectName.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof(attributes);
  attributes.RootDirectory = directory;
  attributes.ObjectName = &objectName;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS result = NtOpenFile(&opened, access, &attributes, &status, kShareAll, options);
  if (NT_SUCCESS(result)) {
    handle = UniqueHandle(opened);
  }
  return result;
}

// Every relative open of the walk: a link at the name is opened itself, never
// followed. BACKUP_INTENT is what CreateFileW's FILE_FLAG_BACKUP_SEMANTICS
// sets; it lets a backup operator's enabled privileges count, and nothing else.
constexpr ULONG kOpenOptions = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;

// Opens `name` in `directory` to delete it, with the attribute rights that a
// read-only entry needs where the system cannot be told to ignore the
// attribute (they cost nothing more: the same one call). An ACL may refuse
// those rights and still allow the deletion; that is tried before giving up.
NTSTATUS openForDeletion(HANDLE directory, std::wstring& name, UniqueHandle& handle) {
  const NTSTATUS status = openRelative(
      directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kOpenOptions, handle);
  if (status != kStatusAccessDenied) {
    return status;
  }
  return openRelative(directory, name, DELETE, kOpenOptions, handle);
}

// What `handle` is, as the handle itself says: a reparse point's tag decides
// whether it is a link (see entryInfoOf).
Result<EntryInfo, SystemError> describe(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) == 0) {
    return lastSystemError();
  }
  return entryInfoOf(tag.FileAttributes, tag.ReparseTag);
}

// Sets the attributes on `handle` and nothing else: zero times mean "leave as
// they are", and no attributes at all must be written as FILE_ATTRIBUTE_NORMAL,
// since zero means "leave as they are" too.
bool setAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO update{};
  update.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &update, sizeof(update)) != 0;
}

bool setDisposition(HANDLE handle) {
  // Its one member is named DeleteFile, which <windows.h> turns into a macro.
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != 0;
}

// The extended disposition: deleted whatever the read-only attribute says,
// which stays untouched for the file's other names, and with POSIX semantics,
// so the name leaves the directory at once even while a virus scanner or the
// search indexer still holds the file (the classic disposition keeps the name
// until the last handle closes, and the directory cannot go before). Returns
// nullopt when the system does not know it, else the Win32 error code
// (ERROR_SUCCESS when marked).
std::optional<DWORD> setExtendedDisposition(HANDLE handle) {
  if (extendedDisposition.load(std::memory_order_relaxed) == Support::No) {
    return std::nullopt;
  }
  DispositionInfoEx disposition{kDispositionDelete | kDispositionPosixSemantics |
                                kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(handle, kFileDispositionInfoEx, &disposition,
                                 sizeof(disposition)) != 0) {
    extendedDisposition.store(Support::Yes, std::memory_order_relaxed);
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  // An unknown class or flag is an invalid parameter to Windows before 1809
  // and to Wine; a file system without it (FAT, some network file systems)
  // says "not supported" or "invalid function" (no such request).
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
      code == ERROR_INVALID_FUNCTION) {
    Support unknown = Support::Unknown;
    extendedDisposition.compare_exchange_strong(unknown, Support::No, std::memory_order_relaxed);
    return std::nullopt;
  }
  return code;
}

// The classic disposition on an entry that is read-only (or, with `refusal`,
// one whose deletion was refused with "access denied" and may be read-only
// without the listing showing it: the directory entries of a file's other
// hard links keep the attributes of when they were last written). The
// attribute belongs to the file, not to the name: cleared for good, it would
// leave every other name of the file writable. So it is cleared on the
// handle, the deletion is set, and the attribute is put back on the same
// handle before it closes.
//
// Measured under Wine 8: with the attribute put back after the disposition,
// the name still goes when the handle closes, and another hard link of the
// file is read-only afterwards; without putting it back, the other link is
// left writable. The disposition itself is refused while the attribute is set
// (STATUS_CANNOT_DELETE), hence the order. NTFS, too, looks at the attribute
// when the disposition is set, not when the file goes.
std::optional<SystemError> deleteReadOnly(HANDLE handle, std::optional<DWORD> refusal) {
  FILE_BASIC_INFO original{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &original, sizeof(original)) == 0) {
    const DWORD code = GetLastError();
    return systemError(refusal.value_or(code));
  }
  const DWORD attributes = original.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    if (refusal) {
      return systemError(*refusal);  // refused for some other reason
    }
    // Listed read-only, but no longer.
    return setDisposition(handle) ? std::nullopt : std::optional(lastSystemError());
  }
  if (!setAttributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return lastSystemError();
  }
  std::optional<SystemError> failure;
  if (!setDisposition(handle)) {
    failure = lastSystemError();
  }
  // If this fails, the entry still goes (or stays as it was, on failure
  // above); only the file's other names, if any, are left writable.
  setAttributes(handle, attributes);
  return failure;
}

// Marks the entry open on `handle` for deletion when the handle closes.
// `listedReadOnly`: the listing said so, and the classic disposition would
// be refused anyway.
std::optional<SystemError> markForDeletion(HANDLE handle, bool listedReadOnly) {
  if (const std::optional<DWORD> code = setExtendedDisposition(handle)) {
    if (*code == ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (*code != ERROR_ACCESS_DENIED) {
      return systemError(*code);
    }
    // A file system that takes the extended disposition but not, for some
    // entry, the flag to ignore the attribute: looked at like any refusal.
    return deleteReadOnly(handle, *code);
  }
  if (listedReadOnly) {
    return deleteReadOnly(handle, std::nullopt);
  }
  if (setDisposition(handle)) {
    return std::nullopt;
  }
  const DWORD code = GetLastError();
  if (code != ERROR_ACCESS_DENIED) {
    return systemError(code);
  }
  return deleteReadOnly(handle, code);
}

// The buffer that listings are read into: 64 KB, as FindFirstFileExW's
// FIND_FIRST_EX_LARGE_FETCH, so that a folder of a few hundred entries comes
// in one call, and one more says there is nothing left. (Wine, too, answers
// each call with a trip to its server.) One buffer serves all the directories
// of a file system, which is used from one thread and lists one directory at
// a time; each directory keeps only the entries of its batch, decoded, so an
// open directory costs little while the walk is below it (a tree 300 levels
// deep holds 300 directories open).
using ListingBuffer = std::vector<std::byte>;
constexpr std::size_t kListingBufferSize = std::size_t{64} * 1024;

// The size of a FILE_FULL_DIR_INFO record up to its name.
constexpr std::size_t kRecordHeaderSize = offsetof(FILE_FULL_DIR_INFO, FileName);

Result<OpenedEntry, SystemError> openedEntry(UniqueHandle handle, ACCESS_MASK granted,
                                             const std::shared_ptr<ListingBuffer>& buffer);

class Win32Directory final : public Directory {
 public:
  Win32Directory(UniqueHandle handle, ACCESS_MASK granted, bool readOnly,
                 std::shared_ptr<ListingBuffer> buffer)
      : handle_(std::move(handle)),
        granted_(granted),
        readOnly_(readOnly),
        buffer_(std::move(buffer)) {}

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    for (;;) {
      if (position_ < batch_.size()) {
        return std::move(batch_[position_++]);
      }
      if (ended_) {
        return std::nullopt;
      }
      if (std::optional<SystemError> failure = readBatch()) {
        error = std::move(failure);
        return std::nullopt;
      }
    }
  }

  Result<OpenedEntry, SystemError> open(std::string_view name) override {
    std::optional<std::wstring> wide = singleName(name);
    if (!wide) {
      return systemError(ERROR_INVALID_NAME);
    }
    if (!handle_.valid()) {
      return systemError(ERROR_INVALID_HANDLE);
    }
    UniqueHandle child;
    ACCESS_MASK granted = 0;
    const DWORD error = openGranting(
        kWalkAccessSteps,
        [&](ACCESS_MASK access, UniqueHandle& opened) {
          return dosError(openRelative(handle_.get(), *wide, access,
                                       kOpenOptions | FILE_SYNCHRONOUS_IO_NONALERT, opened));
        },
        child, granted);
    if (error != ERROR_SUCCESS) {
      return systemError(error);
    }
    return openedEntry(std::move(child), granted, buffer_);
  }

  std::optional<SystemError> remove(std::string_view name, EntryInfo listed) override {
    std::optional<std::wstring> wide = singleName(name);
    if (!wide) {
      return systemError(ERROR_INVALID_NAME);
    }
    if (!handle_.valid()) {
      return systemError(ERROR_INVALID_HANDLE);
    }
    if (!removedAsDirectory(listed.type) && !listed.readOnly &&
        extendedDisposition.load(std::memory_order_relaxed) == Support::No) {
      // A file or a file link, where only the classic deletion exists (Wine,
      // older Windows): opened to be deleted when the handle closes, two calls
      // in all, as DeleteFileW makes there. NON_DIRECTORY_FILE keeps this from
      // a directory put in its place since the listing: FILE_DELETE_ON_CLOSE
      // on a directory that is not empty fails without a word at the close.
      UniqueHandle file;
      const NTSTATUS status =
          openRelative(handle_.get(), *wide, DELETE,
                       kOpenOptions | FILE_DELETE_ON_CLOSE | FILE_NON_DIRECTORY_FILE, file);
      if (NT_SUCCESS(status)) {
        return std::nullopt;  // gone as `file` closes
      }
      // Otherwise the entry is looked at below: a directory or a directory
      // link now, or refused in a way a read-only attribute that the listing
      // did not show would explain.
      if (status != kStatusFileIsADirectory && status != kStatusCannotDelete &&
          status != kStatusAccessDenied) {
        return systemError(dosError(status));
      }
    }
    // Any other entry (a directory or a link to one, a read-only entry), and
    // every entry where the extended disposition works or has yet to be
    // tried: opened without following a link and marked on the handle, which
    // refuses a directory that is not empty with "directory not empty". For a
    // file that is three calls (open, disposition, close), the same that
    // DeleteFileW makes on current Windows, for POSIX semantics too.
    UniqueHandle entry;
    const NTSTATUS status = openForDeletion(handle_.get(), *wide, entry);
    if (!NT_SUCCESS(status)) {
      return systemError(dosError(status));
    }
    return markForDeletion(entry.get(), listed.readOnly);  // gone as `entry` closes
  }

  std::optional<SystemError> removeSelf() override {
    if (!handle_.valid()) {
      return systemError(ERROR_INVALID_HANDLE);
    }
    UniqueHandle reopened;
    HANDLE target = handle_.get();
    if ((granted_ & DELETE) == 0) {
      // Opened without DELETE (see kWalkAccessSteps): asked for again now,
      // through the handle itself, so that whatever held the directory then
      // may have let go, and the refusal, if any, is today's.
      std::wstring self;
      const NTSTATUS status = openForDeletion(handle_.get(), self, reopened);
      if (!NT_SUCCESS(status)) {
        return systemError(dosError(status));
      }
      target = reopened.get();
    }
    if (std::optional<SystemError> failure = markForDeletion(target, readOnly_)) {
      return failure;
    }
    // Closing the last handle is what removes the directory: it is gone when
    // this returns, before the caller goes on with its parent.
    reopened.reset();
    handle_.reset();
    return std::nullopt;
  }

 private:
  // Reads the next batch of entries through the handle. The first call
  // restarts the scan, so the listing is whole whatever was asked of the
  // handle before.
  std::optional<SystemError> readBatch() {
    batch_.clear();
    position_ = 0;
    if (!handle_.valid()) {
      ended_ = true;
      return systemError(ERROR_INVALID_HANDLE);
    }
    ListingBuffer& buffer = *buffer_;
    if (buffer.size() < kListingBufferSize) {
      buffer.resize(kListingBufferSize);
    }
    const bool first = !started_;
    started_ = true;
    if (GetFileInformationByHandleEx(handle_.get(),
                                     first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo,
                                     buffer.data(), static_cast<DWORD>(buffer.size())) == 0) {
      const DWORD code = GetLastError();
      ended_ = true;
      batch_.shrink_to_fit();
      // A first call that finds nothing at all (a volume's root directory has
      // not even "." and "..") says "file not found": an empty directory.
      if (code == ERROR_NO_MORE_FILES || (first && code == ERROR_FILE_NOT_FOUND)) {
        return std::nullopt;
      }
      return systemError(code);
    }
    decode(buffer);
    return std::nullopt;
  }

  // The records of one batch, chained by NextEntryOffset. They are copied out
  // rather than cast in place: the buffer is bytes, and the names have no
  // terminator.
  void decode(const ListingBuffer& buffer) {
    std::size_t offset = 0;
    for (;;) {
      FILE_FULL_DIR_INFO record{};
      if (offset + kRecordHeaderSize > buffer.size()) {
        break;
      }
      std::memcpy(&record, buffer.data() + offset, kRecordHeaderSize);
      const std::size_t nameOffset = offset + kRecordHeaderSize;
      if (nameOffset + record.FileNameLength > buffer.size()) {
        break;
      }
      std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), buffer.data() + nameOffset, name.size() * sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // For a reparse point, the listing puts the reparse tag where the
        // size of the extended attributes would be (a reparse point has
        // none): what FindFirstFileW reports as dwReserved0.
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

  UniqueHandle handle_;
  ACCESS_MASK granted_;
  bool readOnly_;
  std::shared_ptr<ListingBuffer> buffer_;
  std::vector<DirEntry> batch_;
  std::size_t position_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

// An entry opened without following it, as its handle describes it: a plain
// directory keeps the handle for the walk, anything else lets it go.
Result<OpenedEntry, SystemError> openedEntry(UniqueHandle handle, ACCESS_MASK granted,
                                             const std::shared_ptr<ListingBuffer>& buffer) {
  const Result<EntryInfo, SystemError> info = describe(handle.get());
  if (!info.ok()) {
    return info.error();
  }
  OpenedEntry opened{info.value(), nullptr};
  if (info.value().type == EntryType::Directory) {
    opened.directory =
        std::make_unique<Win32Directory>(std::move(handle), granted, info.value().readOnly, buffer);
  }
  return opened;
}

class Win32FileSystem final : public FileSystem {
 public:
  // A relative path is resolved by asking Windows only for the base it is
  // relative to (the current directory, the current directory of another
  // drive for "D:x", or the current drive's root for "\x") and appending the
  // rest as written. GetFullPathNameW on the whole path would also rewrite the
  // elements: strip trailing dots and spaces, fold "..", turn "nul" into a
  // device, which would then address a different file than the one named.
  Result<std::string, SystemError> absolutePath(const std::string& path) override {
    if (isAbsolutePath(path)) {
      return path;
    }
    std::wstring wide = wideFromWtf8(path);
    std::wstring base;
    std::wstring rest;
    if (!wide.empty() && (wide[0] == L'\\' || wide[0] == L'/')) {
      base = L"\\";
      rest = wide.substr(1);
    } else if (wide.size() >= 2 && wide[1] == L':') {
      base = wide.substr(0, 2);
      rest = wide.substr(2);
    } else {
      base = L".";
      rest = std::move(wide);
    }
    std::optional<std::wstring> full = fullPathName(base);
    if (!full) {
      return lastSystemError();
    }
    if (!rest.empty()) {
      if (full->back() != L'\\' && full->back() != L'/') {
        full->push_back(L'\\');
      }
      full->append(rest);
    }
    return wtf8FromWide(*full);
  }

  Result<EntryInfo, SystemError> stat(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return EntryInfo{};
      }
      return systemError(code);
    }
    return entryInfoFromAttributes(attributes);
  }

  Result<OpenedEntry, SystemError> openEntry(const std::string& path, LinkAtEnd link) override {
    const std::wstring wide = widePath(path);
    // BACKUP_SEMANTICS is what lets CreateFileW open a directory at all;
    // OPEN_REPARSE_POINT opens a link at the last element itself. Links
    // further up the path are followed, as in any path.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (link == LinkAtEnd::Open) {
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    UniqueHandle handle;
    ACCESS_MASK granted = 0;
    const DWORD error = openGranting(
        link == LinkAtEnd::Open ? std::span<const ACCESS_MASK>(kWalkAccessSteps)
                                : std::span<const ACCESS_MASK>(kFolderAccessSteps),
        [&](ACCESS_MASK access, UniqueHandle& opened) -> DWORD {
          opened = UniqueHandle(
              CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
          return opened.valid() ? ERROR_SUCCESS : GetLastError();
        },
        handle, granted);
    if (error != ERROR_SUCCESS) {
      return systemError(error);
    }
    return openedEntry(std::move(handle), granted, listingBuffer_);
  }

  DirectoryListing findEntries(const std::string& directory, std::string_view pattern) override {
    return searchDirectory(directory, pattern);
  }

  std::optional<SystemError> moveFile(const std::string& from, const std::string& to) override {
    // No MOVEFILE_COPY_ALLOWED: a copy would leave the original behind (a
    // running program's file cannot be deleted), so another volume is a
    // failure. No MOVEFILE_REPLACE_EXISTING: nothing of anyone's is replaced.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), 0) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> createDirectory(const std::string& path) override {
    if (CreateDirectoryW(widePath(path).c_str(), nullptr) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::string longPathName(const std::string& path) override {
    if (!isAbsolutePath(path)) {
      return path;
    }
    const std::wstring wide = widePath(path);
    const std::optional<std::wstring> buffer = queryText(
        [&](wchar_t* out, DWORD size) { return GetLongPathNameW(wide.c_str(), out, size); });
    if (!buffer) {
      return path;  // it does not exist (yet), or cannot be read: as given
    }
    std::string longForm = wtf8FromWide(*buffer);
    // The \\?\ prefix came from widePath, not from the caller: take it off
    // again, so the path keeps the form it was given in.
    if (!path.starts_with("\\\\?\\") && longForm.starts_with("\\\\?\\")) {
      longForm =
          longForm.starts_with("\\\\?\\UNC\\") ? "\\\\" + longForm.substr(8) : longForm.substr(4);
    }
    return longForm;
  }

  Result<std::string, SystemError> currentDirectory() override {
    const std::optional<std::wstring> current =
        queryText([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (!current) {
      return lastSystemError();
    }
    return wtf8FromWide(*current);
  }

  std::optional<SystemError> setCurrentDirectory(const std::string& path) override {
    // The plain form: SetCurrentDirectoryW does not take every \\?\ path,
    // and the current directory is later shown to children as it was set.
    if (SetCurrentDirectoryW(wideFromWtf8(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> deleteFile(const std::string& path) override {
    // DeleteFileW on a symbolic link deletes the link, not its target.
    if (DeleteFileW(widePath(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

 private:
  // One buffer for every listing of this file system, see ListingBuffer.
  std::shared_ptr<ListingBuffer> listingBuffer_ = std::make_shared<ListingBuffer>();
};

}  // namespace

std::unique_ptr<FileSystem> makeWin32FileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace nuvra

#include "win32_directory.h"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_attributes.h"
#include "win32_identity.h"
#include "win32_listing.h"
#include "win32_native.h"
#include "win32_support.h"

namespace nuvra {
namespace {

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

// Opens `name` inside the open directory `directory`, without regard to case
// (see objectAttributes); an empty name opens the directory itself again
// (with other access).
NTSTATUS openRelative(HANDLE directory, std::wstring& name, ACCESS_MASK access, ULONG options,
                      UniqueHandle& handle, ULONG share = kShareAll) {
  UNICODE_STRING objectName = unicodeString(name);
  OBJECT_ATTRIBUTES attributes = objectAttributes(directory, objectName);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS result = NtOpenFile(&opened, access, &attributes, &status, share, options);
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
NTSTATUS openForDeletion(HANDLE directory, std::wstring& name, UniqueHandle& handle,
                         ULONG share = kShareAll) {
  const NTSTATUS status =
      openRelative(directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                   kOpenOptions, handle, share);
  if (status != kStatusAccessDenied) {
    return status;
  }
  return openRelative(directory, name, DELETE, kOpenOptions, handle, share);
}

// An open that shares nothing is refused with a sharing violation while
// anyone else has the file open for its data (reading, writing or deleting
// it), and only then: it tells whether someone holds a file at no cost
// beyond the open that deletes it.
constexpr ULONG kShareNone = 0;

// What `handle` is, as the handle itself says: a reparse point's tag decides
// whether it is a link (see entryInfoOf).
Result<EntryInfo, SystemError> describe(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)) == 0) {
    return lastSystemError();
  }
  return entryInfoOf(tag.FileAttributes, tag.ReparseTag);
}

class Win32Directory final : public Directory {
 public:
  Win32Directory(UniqueHandle handle, ACCESS_MASK granted, bool readOnly,
                 std::shared_ptr<DirectoryContext> context)
      : handle_(std::move(handle)),
        granted_(granted),
        readOnly_(readOnly),
        context_(std::move(context)) {}

  void listOnly(std::string_view pattern) override { listing_.listOnly(pattern); }

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    return listing_.next(handle_.get(), context_->listingBuffer, error);
  }

  Result<OpenedEntry, SystemError> open(std::string_view name) override {
    Result<std::wstring, SystemError> wide = entryName(name);
    if (!wide.ok()) {
      return wide.error();
    }
    UniqueHandle child;
    ACCESS_MASK granted = 0;
    NTSTATUS status = 0;
    const DWORD error = openGranting(
        kWalkAccessSteps,
        [&](ACCESS_MASK access, UniqueHandle& opened) {
          status = openRelative(handle_.get(), wide.value(), access,
                                kOpenOptions | FILE_SYNCHRONOUS_IO_NONALERT, opened);
          return NT_SUCCESS(status) ? DWORD{ERROR_SUCCESS} : win32ErrorFromStatus(status);
        },
        child, granted);
    if (error != ERROR_SUCCESS) {
      return systemErrorFromStatus(status);
    }
    return openedEntry(std::move(child), granted, context_);
  }

  std::optional<SystemError> remove(std::string_view name, EntryInfo listed) override {
    return removeSharing(name, listed, kShareAll);
  }

  Result<Held, SystemError> removeUnlessHeld(std::string_view name, EntryInfo listed) override {
    Deletion& deletion = context_->deletion;
    if (deletion.takesExtended()) {
      // Names leave at once here, held or not: nothing to tell apart.
      if (std::optional<SystemError> failure = remove(name, listed)) {
        return *std::move(failure);
      }
      return Held::No;
    }
    std::optional<SystemError> failure = removeSharing(name, listed, kShareNone);
    if (!failure) {
      return Held::No;
    }
    if (failure->code != kErrorSharingViolation) {
      return *std::move(failure);
    }
    // Someone holds it. An open that shares everything tells whether they
    // share deletion; if they do not, it is refused as remove() is.
    Result<std::wstring, SystemError> wide = entryName(name);
    if (!wide.ok()) {
      return wide.error();
    }
    UniqueHandle entry;
    const NTSTATUS status = openForDeletion(handle_.get(), wide.value(), entry);
    if (!NT_SUCCESS(status)) {
      return systemErrorFromStatus(status);
    }
    // Where the extended disposition has yet to be tried, this is a file to
    // try it on: taken, the name is gone at once.
    if (const std::optional<DWORD> code = deletion.markExtended(entry.get())) {
      if (*code == ERROR_SUCCESS) {
        return Held::No;
      }
      if (std::optional<SystemError> marked = deletion.mark(entry.get(), listed.readOnly)) {
        return *std::move(marked);
      }
      return Held::No;
    }
    return Held::SharingDeletion;  // the handle closes with nothing marked
  }

  // remove(), its opens sharing `share`: kShareAll removes a file whoever
  // else holds it sharing deletion; kShareNone is refused with a sharing
  // violation while anyone holds it.
  std::optional<SystemError> removeSharing(std::string_view name, EntryInfo listed, ULONG share) {
    Result<std::wstring, SystemError> wide = entryName(name);
    if (!wide.ok()) {
      return wide.error();
    }
    Deletion& deletion = context_->deletion;
    if (!removedAsDirectory(listed.type) && !listed.readOnly && deletion.classicOnly()) {
      // A file or a file link, where only the classic deletion exists (Wine,
      // older Windows): opened to be deleted when the handle closes, two calls
      // in all, as DeleteFileW makes there. NON_DIRECTORY_FILE keeps this from
      // a directory put in its place since the listing: FILE_DELETE_ON_CLOSE
      // on a directory that is not empty fails without a word at the close.
      UniqueHandle file;
      const NTSTATUS status =
          openRelative(handle_.get(), wide.value(), DELETE,
                       kOpenOptions | FILE_DELETE_ON_CLOSE | FILE_NON_DIRECTORY_FILE, file, share);
      if (NT_SUCCESS(status)) {
        return std::nullopt;  // gone as `file` closes
      }
      // Otherwise the entry is looked at below: a directory or a directory
      // link now, or refused in a way a read-only attribute that the listing
      // did not show would explain.
      if (status != kStatusFileIsADirectory && status != kStatusCannotDelete &&
          status != kStatusAccessDenied) {
        return systemErrorFromStatus(status);
      }
    }
    // Any other entry (a directory or a link to one, a read-only entry), and
    // every entry where the extended disposition works or has yet to be
    // tried: opened without following a link and marked on the handle, which
    // refuses a directory that is not empty with "directory not empty". For a
    // file that is three calls (open, disposition, close), the same that
    // DeleteFileW makes on current Windows, for POSIX semantics too.
    UniqueHandle entry;
    const NTSTATUS status = openForDeletion(handle_.get(), wide.value(), entry, share);
    if (!NT_SUCCESS(status)) {
      return systemErrorFromStatus(status);
    }
    return deletion.mark(entry.get(), listed.readOnly);  // gone as `entry` closes
  }

  std::optional<SystemError> move(std::string_view name, const std::string& to) override {
    Result<std::wstring, SystemError> wide = entryName(name);
    if (!wide.ok()) {
      return wide.error();
    }
    // Opened through this directory's handle, without following a link, so
    // that what moves is the file the walk kept, wherever its folders have
    // been moved meanwhile. A running program's file opens for DELETE (the
    // loader shares deletion), and DELETE is what a rename needs.
    UniqueHandle file;
    const NTSTATUS opened =
        openRelative(handle_.get(), wide.value(), DELETE | SYNCHRONIZE,
                     kOpenOptions | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, file);
    if (!NT_SUCCESS(opened)) {
      return systemErrorFromStatus(opened);
    }
    // The native rename takes the target in the system's own namespace:
    // \??\C:\... (what the \\?\ and \\.\ forms of a path stand for). It
    // never replaces anything there, and never crosses volumes.
    std::wstring target = widePath(to);
    if (target.starts_with(L"\\\\?\\") || target.starts_with(L"\\\\.\\")) {
      target[1] = L'?';
      target[2] = L'?';
    }
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes);
    FILE_RENAME_INFO header{};
    header.ReplaceIfExists = FALSE;
    header.RootDirectory = nullptr;
    header.FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(buffer.data(), &header, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), target.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    const NTSTATUS renamed = NtSetInformationFile(
        file.get(), &io, buffer.data(), static_cast<ULONG>(buffer.size()), kRenameInformation);
    if (!NT_SUCCESS(renamed)) {
      return systemErrorFromStatus(renamed);
    }
    return std::nullopt;
  }

  Result<FileIdentity, SystemError> identity(std::string_view name) override {
    Result<std::wstring, SystemError> wide = entryName(name);
    if (!wide.ok()) {
      return wide.error();
    }
    // No access to the contents: a running program's file, which the loader
    // maps without sharing writes, opens so as readily as any other.
    UniqueHandle entry;
    const NTSTATUS status = openRelative(handle_.get(), wide.value(), kIdentityAccess,
                                         kOpenOptions | FILE_SYNCHRONOUS_IO_NONALERT, entry);
    if (!NT_SUCCESS(status)) {
      return systemErrorFromStatus(status);
    }
    return identityOf(entry.get());
  }

  std::optional<SystemError> removeSelf() override {
    if (!handle_.valid()) {
      return systemError(ERROR_INVALID_HANDLE);
    }
    UniqueHandle reopened;
    HANDLE target = handle_.get();
    // Opened without DELETE (see kWalkAccessSteps): asked for again now,
    // through the handle itself, so that whatever held the directory then
    // may have let go, and the refusal, if any, is today's. The same after a
    // refusal on this handle: Wine 8 refuses the classic disposition of a
    // folder that is not empty only once a handle, takes it when asked
    // again, and then silently keeps the folder when the handle closes, so
    // a retry on the same handle would report a folder removed that stays.
    if ((granted_ & DELETE) == 0 || markRefused_) {
      std::wstring self;
      const NTSTATUS status = openForDeletion(handle_.get(), self, reopened);
      if (!NT_SUCCESS(status)) {
        return systemErrorFromStatus(status);
      }
      target = reopened.get();
    }
    if (std::optional<SystemError> failure = context_->deletion.mark(target, readOnly_)) {
      markRefused_ = true;
      return failure;
    }
    // Closing the last handle is what removes the directory: it is gone when
    // this returns, before the caller goes on with its parent.
    reopened.reset();
    handle_.reset();
    return std::nullopt;
  }

 private:
  // `name` as the single name of an entry of this directory, which must
  // still be open.
  [[nodiscard]] Result<std::wstring, SystemError> entryName(std::string_view name) const {
    std::optional<std::wstring> wide = singleName(name);
    if (!wide) {
      return systemError(ERROR_INVALID_NAME);
    }
    if (!handle_.valid()) {
      return systemError(ERROR_INVALID_HANDLE);
    }
    return std::move(*wide);
  }

  UniqueHandle handle_;
  ACCESS_MASK granted_;
  bool readOnly_;
  bool markRefused_ = false;  // a deletion of this directory has been refused
  std::shared_ptr<DirectoryContext> context_;
  HandleListing listing_;
};

}  // namespace

Result<OpenedEntry, SystemError> openedEntry(UniqueHandle handle, ACCESS_MASK granted,
                                             const std::shared_ptr<DirectoryContext>& context) {
  const Result<EntryInfo, SystemError> info = describe(handle.get());
  if (!info.ok()) {
    return info.error();
  }
  OpenedEntry opened{info.value(), nullptr};
  if (info.value().type == EntryType::Directory) {
    opened.directory = std::make_unique<Win32Directory>(std::move(handle), granted,
                                                        info.value().readOnly, context);
  }
  return opened;
}

}  // namespace nuvra

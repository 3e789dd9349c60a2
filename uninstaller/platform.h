// The small surface through which the portable core reaches the operating
// system. One Win32 implementation ships (win32_platform.cpp); the tests use a
// recording fake. All texts are UTF-8, and paths and environment values are
// WTF-8: UTF-8 that may also carry unpaired UTF-16 surrogates, so that any
// name Windows can hold survives the trip through the core unchanged.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace nuvra {

enum class StdStream { Output, Error };

// What a directory entry is, judged without following any link.
enum class EntryType {
  Missing,        // nothing by that name
  File,           // a regular file
  Directory,      // a real directory
  FileLink,       // a link (reparse point) that is a file entry: a file symbolic link
  DirectoryLink,  // a link that is a directory entry: junction, directory symbolic link...
};

struct EntryInfo {
  EntryType type = EntryType::Missing;
  bool readOnly = false;
};

// A directory, or a link that is a directory entry, goes with RemoveDirectory
// semantics (which take away a link and never its target); anything else is
// deleted as a file.
constexpr bool removedAsDirectory(EntryType type) {
  return type == EntryType::Directory || type == EntryType::DirectoryLink;
}

struct DirEntry {
  std::string name;  // WTF-8, a single element; never "." or ".."
  EntryInfo info;
};

// What a file is, whatever name reaches it: the serial number of the volume
// that holds it and its ID there. Every hard link of a file, and every path
// to it (another drive letter, a share, a folder reached through a
// junction), gives the same identity, where names tell nothing.
//
// The pair does not always tell files apart: a volume serial of 0 (Wine's
// answer for a file system with no drive root of its own, two tmpfs mounts
// say) or a file ID of 0 (some network redirectors) is no answer at all,
// and cloned disks share their serials. The file's size and last-write time,
// from the same handle, go with it: a running program's file cannot be
// written, so for that file they never change, and a file that merely
// collides with it would have to match them too.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint8_t, 16> file{};
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;  // in the system's own units, as the handle says

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether the identity can tell its file from others at all.
constexpr bool isTelling(const FileIdentity& identity) {
  return identity.volume != 0 && identity.file != decltype(identity.file){};
}

// Whether two identities are certainly of one file: both telling, and
// alike in everything the handles said. An identity that cannot tell
// matches nothing, not even itself.
constexpr bool certainlySameFile(const FileIdentity& a, const FileIdentity& b) {
  return isTelling(a) && isTelling(b) && a == b;
}

// The same for folders, whose size and last-write time change as entries
// come and go: the volume and the ID alone, both telling.
constexpr bool certainlySameFolder(const FileIdentity& a, const FileIdentity& b) {
  return isTelling(a) && isTelling(b) && a.volume == b.volume && a.file == b.file;
}

class Directory;

// What a removal that leaves no name behind found (see
// Directory::removeUnlessHeld).
enum class Held {
  No,  // nobody else held it: it is removed, as remove() removes it
  // Someone else holds it open, sharing deletion, where the system would
  // only mark it: its name would stay in its folder until they let go, and
  // the folder could not go before. It is left as it was; it can be moved.
  SharingDeletion,
};

// Whether a link at the last element of a path is opened itself or followed.
enum class LinkAtEnd { Open, Follow };

// What a folder opened by its path is opened for, which decides the access
// asked for: to be removed itself, with everything in it (the root of a
// removal), or only to reach its entries (the folder of a shortcut, the
// temp folder), which no one else should find held for deletion meanwhile.
enum class OpenFor { RemovalOfItself, ItsEntries };

// An entry opened without following a link, as its own handle describes it.
struct OpenedEntry {
  EntryInfo info;
  // Set exactly when the entry is a plain directory (info.type is
  // EntryType::Directory): the handle it was seen on, kept open for the walk.
  std::unique_ptr<Directory> directory;
};

// A directory held open without following links, and seen on that handle to
// be a plain directory. It is listed through the handle, and its entries are
// opened and removed relative to it by their single names, so that a link
// swapped into the tree while a walk runs can never lead the walk elsewhere:
// no path through the tree is ever resolved again.
class Directory {
 public:
  virtual ~Directory() = default;

  // Lists only the entries whose names match `pattern` (a file-name pattern
  // with `*`, which the system applies where the folder is stored, and which
  // may also match short 8.3 names, so callers check the names they get).
  // Before the first next().
  virtual void listOnly(std::string_view pattern) = 0;

  // The next entry, or nullopt at the end. A failure ends the listing and is
  // stored in `error`.
  virtual std::optional<DirEntry> next(std::optional<SystemError>& error) = 0;

  // Opens the entry `name` of this directory without following it.
  virtual Result<OpenedEntry, SystemError> open(std::string_view name) = 0;

  // Removes the entry `name` itself: a file, a link (never what it points
  // to) or an empty directory. `listed` is what the listing said of it; an
  // entry listed as read-only is removed without a doomed first attempt.
  // A read-only entry is removed without changing the attribute anyone else
  // sees (another name of the same file keeps it).
  virtual std::optional<SystemError> remove(std::string_view name, EntryInfo listed) = 0;

  // Removes the file `name` as remove() does, unless someone else holds it
  // open, sharing deletion, where its name would then stay in this folder
  // until they let go (the classic disposition): then nothing changes, and
  // the answer is Held::SharingDeletion. Where names leave at once, this is
  // remove(). A hold that does not share deletion is refused as remove()
  // refuses it. Costs what remove() costs for a file nobody holds.
  virtual Result<Held, SystemError> removeUnlessHeld(std::string_view name, EntryInfo listed) = 0;

  // Moves the file `name` of this directory, opened without following a
  // link, to `to` (absolute) on the same volume. Never replaces an existing
  // entry and never copies: a move to another volume fails. A running
  // program's file can be moved so, though it cannot be deleted.
  virtual std::optional<SystemError> move(std::string_view name, const std::string& to) = 0;

  // What the entry `name` of this directory is (see FileIdentity), opened
  // without following a link and without access to its contents.
  virtual Result<FileIdentity, SystemError> identity(std::string_view name) = 0;

  // Removes this directory itself through its handle, read-only or not; it
  // has to be empty by then. The listing must have ended.
  virtual std::optional<SystemError> removeSelf() = 0;
};

// File-system operations on absolute paths. Like every path the system
// resolves, a link in the middle of a path is followed; none of them follows
// a link at the last element. Failures are the system's own; the caller says
// what it was doing.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Makes a path absolute against the current directory, without any
  // other change to its elements. An absolute path comes back unchanged.
  virtual Result<std::string, SystemError> absolutePath(const std::string& path) = 0;

  // Describes the entry itself; EntryType::Missing when the path or one of
  // its parents does not exist.
  virtual Result<EntryInfo, SystemError> stat(const std::string& path) = 0;

  // Opens the entry at `path` (absolute), a link at the last element taken
  // itself (LinkAtEnd::Open) or followed (LinkAtEnd::Follow), for `use`.
  virtual Result<OpenedEntry, SystemError> openEntry(const std::string& path, LinkAtEnd link,
                                                     OpenFor use) = 0;
  // What the entry at `path` (absolute) is (see FileIdentity), opened
  // without access to its contents; a link at the last element is taken
  // itself (LinkAtEnd::Open) or followed to its target (LinkAtEnd::Follow).
  virtual Result<FileIdentity, SystemError> identity(const std::string& path, LinkAtEnd link) = 0;
  // The absolute path with any short (8.3) element written out long, as far
  // as the path exists; unchanged when that cannot be done.
  virtual std::string longPathName(const std::string& path) = 0;

  virtual std::optional<SystemError> setCurrentDirectory(const std::string& path) = 0;
};

// Time, for waiting a moment before trying again and for telling how long
// something has taken.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Time since some fixed moment; never goes back.
  virtual std::chrono::milliseconds now() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The variable's value, WTF-8; an unset variable reads as empty.
  virtual std::string environmentVariable(std::string_view name) = 0;

  // Writes one whole message at once, unbuffered. `utf8` is valid UTF-8. A
  // console gets it as UTF-16, anything else as the UTF-8 bytes. Failures are
  // ignored.
  virtual void write(StdStream stream, std::string_view utf8) = 0;

  // The next piece of standard input, as UTF-8 (WTF-8 from a console); nullopt at
  // the end of input or on any failure. From a pipe or a file it reads as
  // little as possible, so that input meant for later programs stays unread.
  // From a console a piece never reaches past the end of one typed line; a
  // long line comes in several pieces, its line feed in the last.
  virtual std::optional<std::string> readInput() = 0;

  virtual FileSystem& fileSystem() = 0;
  virtual Clock& clock() = 0;

  // Starts `program` (an absolute path) with `commandLine` as its whole command
  // line, its standard streams on the null device and no other handle
  // inherited, and waits for it to end. How it ended is not reported. The
  // child does not outlive this process: should this process be ended while
  // it waits, the system ends the child too (wherever it lets that be
  // arranged; where it does not, the child runs as any child does).
  virtual void runAndWait(const std::string& program, const std::string& commandLine) = 0;

  // Whether the key `subkey` of the current user's hive (HKEY_CURRENT_USER)
  // is there, by a look that reads and changes nothing, in the registry view
  // that the system's `reg` tool works in. A failure to tell (the key's
  // permissions refuse the look, say) is the system's error: the key may
  // well be there.
  virtual Result<bool, SystemError> currentUserKeyExists(std::string_view subkey) = 0;

  // Has the current user's hive, as it is now, written to disk: the system
  // writes hives lazily, so a key deleted a moment ago could come back after
  // a power cut while anything done since has already stayed done. A
  // failure is the system's error: what is on disk cannot be told.
  virtual std::optional<SystemError> flushCurrentUserHive() = 0;

  // Whether standard input is a console (typed lines), not a pipe or a file.
  virtual bool inputIsConsole() = 0;
  // Whether standard output is a console screen, not a pipe or a file.
  virtual bool outputIsConsole() = 0;
  // Ctrl+C and Ctrl+Break while the question waits, on a console: from this
  // call on an interrupt is caught and remembered, and it ends a console read
  // that is waiting, or about to, with nothing read, as it does every read
  // after it.
  virtual void catchInterrupts() = 0;
  // The run goes ahead: from here on an interrupt ends the process, as the
  // system's default does. False when one was caught first; interrupts stay
  // caught then, and the run must not go ahead.
  virtual bool releaseInterrupts() = 0;
  // What standard output must end with should Ctrl+C or Ctrl+Break end the
  // process from now on (the system's default handler ends it from another
  // thread, whatever the run is doing): the wipe of a status line shown on
  // the console screen, written before that handler ends the process, after
  // which nothing more is written. Empty: nothing to write.
  virtual void wipeOnInterrupt(std::string_view utf8) = 0;

  // The running program's file by the name it was started under, as the
  // system reports it (its long form); nullopt when it cannot be told.
  virtual std::optional<std::string> runningFilePath() = 0;
  virtual std::uint32_t processId() = 0;
  // The system directory (C:\Windows\System32), a folder that always exists.
  virtual std::string systemDirectory() = 0;
  // The Windows directory shared by every user (C:\Windows); empty when it
  // cannot be told.
  virtual std::string windowsDirectory() = 0;
};

}  // namespace nuvra

// What the core relies on from a file system, as one suite of cases that
// runs on every FileSystem: on the fake (fake_file_system_promises_test.cpp),
// which every sweep of the core is only as true as, and on the Win32 file
// system against real files (win32_file_system_test.cpp), under each Wine
// and on Windows. A rule the fake states differently from the system fails
// here on one of them.
//
// Each instantiation names a World: a fresh folder of the test's own on the
// file system under test, and what someone else does there meanwhile.
//   FileSystem& fileSystem();
//   std::string root() const;  // an empty folder, absolute
//   void makeDirectory(const std::string& path);
//   void makeFile(const std::string& path, ReadOnly readOnly);
//   void makeHardLink(const std::string& path, const std::string& existing);
//   void removeBehindTheBack(const std::string& path);  // and all below it
//   bool exists(const std::string& path);
//   bool isReadOnly(const std::string& path);
//   Hold holdWithoutSharing(const std::string& path);  // opened for someone's use alone
//   Hold holdSharingDeletion(const std::string& path);  // as a scanner reads a file
//   Hold deleteWhileHolding(const std::string& path);  // deleted by someone who holds it
//   Hold runFrom(const std::string& path);  // a program's file made there, running
//   void writeMore(const std::string& path);  // its last-write time put back
//   void touch(const std::string& path);  // a later last-write time, nothing written
//   // Another volume's empty folder, or nullopt and why not; a short path
//   // of `path`, or nullopt and why not; a link (empty), or why not.
//   std::optional<std::string> otherVolume(std::string& whyNot);
//   std::optional<std::string> shortPath(const std::string& path, std::string& whyNot);
//   // `folder` (on C:) by way of `volume` ("N:", "\\\\localhost\\C$"), or
//   // nullopt and why not, added to `whyNot`.
//   std::optional<std::string> otherPathTo(const std::string& folder, const std::string& volume,
//                                          std::string& whyNot);
//   std::string makeLink(const std::string& path, const std::string& target, EntryType type);
//   bool writesShortNamesOut();  // whether longPathName can be held to it; states it
//   NamesGo namesGo();  // which way this file system deletes; states it
//   bool answersDeletePending();  // see ADeletePendingEntryAnswersSoUntilItGoes
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"

namespace nuvra::testing {

enum class ReadOnly { No, Yes };

// When a deleted name that someone else still holds open leaves its folder.
enum class NamesGo {
  // The extended disposition (POSIX semantics): at once. Windows 10 and 11
  // on NTFS, Wine 10, and the fake, whose removals take a name away at once.
  AtOnce,
  // The classic disposition: when the last handle closes; the name is
  // "delete pending" until then and keeps its folder from going. Wine 8,
  // older Windows, FAT and many network shares.
  WhenLastHandleCloses,
};

// Someone else's hold on an entry, let go when the last copy goes.
using Hold = std::shared_ptr<void>;

// The folder at `path`, held as a walk holds it; null (and a failure) when
// it cannot be opened as a folder.
inline std::unique_ptr<Directory> openFolder(FileSystem& fileSystem, const std::string& path) {
  Result<OpenedEntry, SystemError> opened =
      fileSystem.openEntry(path, LinkAtEnd::Open, OpenFor::RemovalOfItself);
  if (!opened.ok()) {
    ADD_FAILURE() << "openEntry " << path << ": " << opened.error().message;
    return nullptr;
  }
  EXPECT_EQ(opened.value().info.type, EntryType::Directory) << path;
  return std::move(opened.value().directory);
}

// Every entry the directory lists, by name; a name listed twice fails.
inline std::map<std::string, EntryInfo> listEntries(Directory& directory) {
  std::map<std::string, EntryInfo> entries;
  std::optional<SystemError> error;
  while (std::optional<DirEntry> entry = directory.next(error)) {
    EXPECT_TRUE(entries.emplace(entry->name, entry->info).second)
        << "listed twice: " << entry->name;
  }
  EXPECT_EQ(error, std::nullopt) << error->message;
  return entries;
}

template <typename World>
class FileSystemPromises : public ::testing::Test {
 protected:
  FileSystem& files() { return world.fileSystem(); }
  [[nodiscard]] std::string at(std::string_view relative) const {
    return world.root() + "\\" + std::string(relative);
  }

  std::unique_ptr<Directory> open(const std::string& path) { return openFolder(files(), path); }
  static std::map<std::string, EntryInfo> listAll(Directory& directory) {
    return listEntries(directory);
  }

  // The identity of `path`, which must be readable.
  FileIdentity identityOf(const std::string& path) {
    const Result<FileIdentity, SystemError> identity = files().identity(path, LinkAtEnd::Open);
    EXPECT_TRUE(identity.ok()) << path << ": " << identity.error().message;
    return identity.ok() ? identity.value() : FileIdentity{};
  }

  // A failure with `code`; nullopt (success) fails the test.
  static void expectCode(const std::optional<SystemError>& failure, std::uint32_t code) {
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(failure->code, code) << failure->message;
    EXPECT_FALSE(failure->message.empty());
  }
  template <typename T>
  static void expectCode(const Result<T, SystemError>& result, std::uint32_t code) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, code) << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }

  World world;
};

TYPED_TEST_SUITE_P(FileSystemPromises);

// A Directory reaches only its own entries, by their single names: nothing
// that the system would resolve as more than one element, or as something
// else than a file's name.
TYPED_TEST_P(FileSystemPromises, TakesOnlySingleNames) {
  this->world.makeDirectory(this->at("folder"));
  this->world.makeFile(this->at("folder\\file.txt"), ReadOnly::No);
  const std::unique_ptr<Directory> directory = this->open(this->world.root());
  ASSERT_NE(directory, nullptr);
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"empty", ""},
      {"this directory", "."},
      {"its parent", ".."},
      {"a path below", "folder\\file.txt"},
      {"a path with a forward slash", "folder/file.txt"},
      // "name:stream" would address an alternate data stream of "name".
      {"a stream", "folder:stream"},
      {"an embedded NUL", std::string("folder\0x", 8)},
  };
  for (const auto& [why, name] : rows) {
    SCOPED_TRACE(why);
    this->expectCode(directory->open(name), kErrorInvalidName);
    this->expectCode(directory->remove(name, EntryInfo{EntryType::File, false}), kErrorInvalidName);
    this->expectCode(directory->move(name, this->at("moved")), kErrorInvalidName);
    this->expectCode(directory->identity(name), kErrorInvalidName);
  }
  EXPECT_TRUE(this->world.exists(this->at("folder\\file.txt")));
  EXPECT_FALSE(this->world.exists(this->at("moved")));
}

// What is not there is "not found" (its folder missing too: "path not
// found"), and the core counts an entry that has gone between the listing
// and the call (someone else removed it) as removed.
TYPED_TEST_P(FileSystemPromises, AMissingEntryIsNotFound) {
  this->expectCode(
      this->files().openEntry(this->at("missing"), LinkAtEnd::Open, OpenFor::RemovalOfItself),
      kErrorFileNotFound);
  this->expectCode(this->files().openEntry(this->at("missing\\deeper"), LinkAtEnd::Open,
                                           OpenFor::RemovalOfItself),
                   kErrorPathNotFound);
  this->expectCode(this->files().identity(this->at("missing"), LinkAtEnd::Open),
                   kErrorFileNotFound);
  const Result<EntryInfo, SystemError> stat = this->files().stat(this->at("missing"));
  ASSERT_TRUE(stat.ok()) << stat.error().message;
  EXPECT_EQ(stat.value().type, EntryType::Missing);

  this->world.makeFile(this->at("going.txt"), ReadOnly::No);
  this->world.makeDirectory(this->at("going"));
  const std::unique_ptr<Directory> directory = this->open(this->world.root());
  ASSERT_NE(directory, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*directory);
  ASSERT_EQ(listed.size(), 2U);
  this->world.removeBehindTheBack(this->at("going.txt"));
  this->world.removeBehindTheBack(this->at("going"));
  for (const auto& [name, info] : listed) {
    SCOPED_TRACE(name);
    this->expectCode(directory->remove(name, info), kErrorFileNotFound);
    // Read-only as listed: the other way to the same answer.
    this->expectCode(directory->remove(name, EntryInfo{info.type, true}), kErrorFileNotFound);
    this->expectCode(directory->open(name), kErrorFileNotFound);
    this->expectCode(directory->identity(name), kErrorFileNotFound);
  }
  this->expectCode(directory->move("going.txt", this->at("moved.txt")), kErrorFileNotFound);
}

// A file moves out of its folder through the folder's handle to a path
// elsewhere on the volume, read-only or not. It never replaces what is
// there, and a folder is not taken for a file.
TYPED_TEST_P(FileSystemPromises, MoveNeverReplaces) {
  this->world.makeDirectory(this->at("from"));
  this->world.makeDirectory(this->at("to"));
  this->world.makeFile(this->at("from\\uninstall.exe"), ReadOnly::Yes);
  this->world.makeFile(this->at("from\\second.exe"), ReadOnly::No);
  this->world.makeDirectory(this->at("from\\folder"));
  this->world.makeFile(this->at("to\\taken.tmp"), ReadOnly::No);
  const FileIdentity second = this->identityOf(this->at("from\\second.exe"));
  const FileIdentity taken = this->identityOf(this->at("to\\taken.tmp"));
  const std::unique_ptr<Directory> from = this->open(this->at("from"));
  ASSERT_NE(from, nullptr);

  EXPECT_EQ(from->move("uninstall.exe", this->at("to\\parked.tmp")), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("from\\uninstall.exe")));
  EXPECT_TRUE(this->world.isReadOnly(this->at("to\\parked.tmp")));

  const std::optional<SystemError> occupied = from->move("second.exe", this->at("to\\taken.tmp"));
  ASSERT_NE(occupied, std::nullopt);
  // Either, depending on what occupies the name.
  EXPECT_TRUE(occupied->code == kErrorAlreadyExists || occupied->code == kErrorFileExists)
      << occupied->code << " " << occupied->message;
  EXPECT_EQ(this->identityOf(this->at("from\\second.exe")), second);
  EXPECT_EQ(this->identityOf(this->at("to\\taken.tmp")), taken);

  this->expectCode(from->move("second.exe", this->at("nowhere\\second.exe")), kErrorPathNotFound);
  EXPECT_TRUE(this->world.exists(this->at("from\\second.exe")));

  EXPECT_NE(from->move("folder", this->at("to\\folder")), std::nullopt);
  EXPECT_TRUE(this->world.exists(this->at("from\\folder")));
  EXPECT_FALSE(this->world.exists(this->at("to\\folder")));
}

// A rename onto another name of the same file (a hard link) is no
// replacement: the system reports success and changes nothing, so both names
// are still there afterwards. Success alone does not say the name has gone.
TYPED_TEST_P(FileSystemPromises, ARenameOntoAnotherNameOfTheSameFileChangesNothing) {
  this->world.makeDirectory(this->at("folder"));
  this->world.makeDirectory(this->at("other"));
  this->world.makeFile(this->at("folder\\uninstall.exe"), ReadOnly::No);
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"another name in its folder", this->at("folder\\alias.exe")},
      {"a name in another folder", this->at("other\\far.exe")},
  };
  const FileIdentity file = this->identityOf(this->at("folder\\uninstall.exe"));
  const std::unique_ptr<Directory> folder = this->open(this->at("folder"));
  ASSERT_NE(folder, nullptr);
  for (const auto& [why, target] : rows) {
    SCOPED_TRACE(why);
    this->world.makeHardLink(target, this->at("folder\\uninstall.exe"));
    EXPECT_EQ(folder->move("uninstall.exe", target), std::nullopt);
    ASSERT_TRUE(this->world.exists(this->at("folder\\uninstall.exe")));
    EXPECT_TRUE(this->world.exists(target));
    EXPECT_EQ(this->identityOf(target), file);
  }
  EXPECT_EQ(this->identityOf(this->at("folder\\uninstall.exe")), file);
}

// A file is known by what it is: every name of it gives one identity, by
// path and through its folder's handle alike, and any other file another. A
// file someone holds open without any sharing tells it too, for the open
// asks nothing of its contents.
TYPED_TEST_P(FileSystemPromises, EveryHardLinkHasOneIdentity) {
  this->world.makeDirectory(this->at("folder"));
  this->world.makeDirectory(this->at("elsewhere"));
  this->world.makeFile(this->at("folder\\uninstall.exe"), ReadOnly::Yes);
  this->world.makeFile(this->at("folder\\other.exe"), ReadOnly::No);
  this->world.makeHardLink(this->at("folder\\alias.exe"), this->at("folder\\uninstall.exe"));
  this->world.makeHardLink(this->at("elsewhere\\far.exe"), this->at("folder\\uninstall.exe"));
  const Hold held = this->world.holdWithoutSharing(this->at("folder\\uninstall.exe"));
  const FileIdentity file = this->identityOf(this->at("folder\\uninstall.exe"));
  const std::unique_ptr<Directory> folder = this->open(this->at("folder"));
  ASSERT_NE(folder, nullptr);
  struct Row {
    const char* why;
    Result<FileIdentity, SystemError> identity;
    bool same;
  };
  const std::vector<Row> rows = {
      {"a hard link, by path",
       this->files().identity(this->at("folder\\alias.exe"), LinkAtEnd::Open), true},
      {"a hard link, through the folder", folder->identity("alias.exe"), true},
      {"a hard link in another folder",
       this->files().identity(this->at("elsewhere\\far.exe"), LinkAtEnd::Open), true},
      {"the name itself, through the folder", folder->identity("uninstall.exe"), true},
      {"another file", this->files().identity(this->at("folder\\other.exe"), LinkAtEnd::Open),
       false},
      {"another file, through the folder", folder->identity("other.exe"), false},
      {"the folder", this->files().identity(this->at("folder"), LinkAtEnd::Open), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_TRUE(row.identity.ok()) << row.identity.error().message;
    EXPECT_EQ(row.identity.value() == file, row.same);
  }
}

// A name is found by any spelling that differs only in letter case, by path
// and through a folder's handle alike, as Windows matches every name; the
// listing gives it as it was made, and a move never takes a name that is
// another's in other letters. The rows' letters are ones every file system
// on Windows folds: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
TYPED_TEST_P(FileSystemPromises, NamesAreFoundWithoutRegardToCase) {
  struct Row {
    const char* why;
    std::string made;
    std::string spelled;
  };
  const std::vector<Row> rows = {
      {"ASCII", "Uninstall.exe", "uNINSTALL.EXE"},
      {"Latin-1", "d\xC3\xA9sinstaller.exe", "D\xC3\x89SINSTALLER.EXE"},
      // a with ogonek, l with stroke
      {"Latin Extended-A", "\xC4\x85\xC5\x82", "\xC4\x84\xC5\x81"},
      // omega and sigma
      {"Greek", "\xCF\x89\xCF\x83", "\xCE\xA9\xCE\xA3"},
      // "uninstall" in Russian
      {"Cyrillic", "\xD1\x83\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x82\xD1\x8C",
       "\xD0\xA3\xD0\x94\xD0\x90\xD0\x9B\xD0\x98\xD0\xA2\xD0\xAC"},
  };
  this->world.makeDirectory(this->at("Folder"));
  this->world.makeDirectory(this->at("to"));
  for (const Row& row : rows) {
    this->world.makeFile(this->at("Folder\\" + row.made), ReadOnly::No);
  }
  const std::unique_ptr<Directory> folder = this->open(this->at("fOLDER"));
  ASSERT_NE(folder, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*folder);
  EXPECT_EQ(listed.size(), rows.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(listed.count(row.made), 1U);
    const FileIdentity file = this->identityOf(this->at("Folder\\" + row.made));
    const Result<FileIdentity, SystemError> byPath =
        this->files().identity(this->at("FOLDER\\" + row.spelled), LinkAtEnd::Open);
    ASSERT_TRUE(byPath.ok()) << byPath.error().message;
    EXPECT_EQ(byPath.value(), file);
    const Result<FileIdentity, SystemError> byName = folder->identity(row.spelled);
    ASSERT_TRUE(byName.ok()) << byName.error().message;
    EXPECT_EQ(byName.value(), file);
    const Result<OpenedEntry, SystemError> opened = this->files().openEntry(
        this->at("folder\\" + row.spelled), LinkAtEnd::Open, OpenFor::RemovalOfItself);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened.value().info.type, EntryType::File);
    const Result<EntryInfo, SystemError> stat =
        this->files().stat(this->at("folder\\" + row.spelled));
    ASSERT_TRUE(stat.ok()) << stat.error().message;
    EXPECT_EQ(stat.value().type, EntryType::File);
    // Taken elsewhere in other letters: the move is refused, both stay.
    this->world.makeFile(this->at("to\\" + row.made), ReadOnly::No);
    EXPECT_NE(folder->move(row.made, this->at("TO\\" + row.spelled)), std::nullopt);
    EXPECT_TRUE(this->world.exists(this->at("Folder\\" + row.made)));
    // Moved by another spelling, and then removed by a third.
    EXPECT_EQ(folder->move(row.spelled, this->at("to\\moved")), std::nullopt);
    EXPECT_FALSE(this->world.exists(this->at("Folder\\" + row.made)));
    Result<OpenedEntry, SystemError> to =
        this->files().openEntry(this->at("TO"), LinkAtEnd::Open, OpenFor::RemovalOfItself);
    ASSERT_TRUE(to.ok() && to.value().directory) << this->at("TO");
    EXPECT_EQ(to.value().directory->remove("MOVED", EntryInfo{EntryType::File, false}),
              std::nullopt);
    EXPECT_FALSE(this->world.exists(this->at("to\\moved")));
  }
}

TYPED_TEST_P(FileSystemPromises, ANonEmptyFolderIsRefused) {
  this->world.makeDirectory(this->at("full"));
  this->world.makeFile(this->at("full\\file.txt"), ReadOnly::No);
  const std::unique_ptr<Directory> directory = this->open(this->world.root());
  ASSERT_NE(directory, nullptr);
  // By name from its parent, as listed and as a file put in its place would
  // be listed: the entry stays, whole.
  for (const EntryType listedAs : {EntryType::Directory, EntryType::File}) {
    SCOPED_TRACE(listedAs == EntryType::Directory ? "listed as a folder" : "listed as a file");
    this->expectCode(directory->remove("full", EntryInfo{listedAs, false}), kErrorDirNotEmpty);
    EXPECT_TRUE(this->world.exists(this->at("full\\file.txt")));
  }
  // Through its own handle: refused, and then, once empty, removed.
  Result<OpenedEntry, SystemError> full = directory->open("full");
  ASSERT_TRUE(full.ok()) << full.error().message;
  this->expectCode(full.value().directory->removeSelf(), kErrorDirNotEmpty);
  EXPECT_TRUE(this->world.exists(this->at("full\\file.txt")));
  EXPECT_EQ(full.value().directory->remove("file.txt", EntryInfo{EntryType::File, false}),
            std::nullopt);
  EXPECT_EQ(full.value().directory->removeSelf(), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("full")));
}

// An entry someone else has deleted while they still hold it open: its name
// stays, listed, until they let go, and every open, removal or move of it
// answers "delete pending", which the core counts as on its way out. It
// keeps its folder from going meanwhile. Windows answers so; Wine does not
// (its open of such a name succeeds, and so do a removal and a move), so
// there this promise cannot be held to the system, and the case says so.
TYPED_TEST_P(FileSystemPromises, ADeletePendingEntryAnswersSoUntilItGoes) {
  if (!this->world.answersDeletePending()) {
    GTEST_SKIP() << "this system does not answer \"delete pending\" for a name another "
                    "handle has deleted";
  }
  this->world.makeDirectory(this->at("tree"));
  this->world.makeFile(this->at("tree\\pending.dll"), ReadOnly::No);
  Hold holder = this->world.deleteWhileHolding(this->at("tree\\pending.dll"));
  const std::unique_ptr<Directory> tree = this->open(this->at("tree"));
  ASSERT_NE(tree, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*tree);
  ASSERT_EQ(listed.count("pending.dll"), 1U);
  this->expectCode(tree->open("pending.dll"), kErrorDeletePending);
  this->expectCode(tree->remove("pending.dll", listed.at("pending.dll")), kErrorDeletePending);
  this->expectCode(tree->move("pending.dll", this->at("moved.dll")), kErrorDeletePending);
  EXPECT_FALSE(this->world.exists(this->at("moved.dll")));
  this->expectCode(tree->removeSelf(), kErrorDirNotEmpty);

  holder.reset();
  EXPECT_FALSE(this->world.exists(this->at("tree\\pending.dll")));
  EXPECT_EQ(tree->removeSelf(), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("tree")));
}

// A read-only entry is removed whatever the listing said of it, and the
// attribute, which belongs to the file and not to the name, stays on the
// file's other name.
TYPED_TEST_P(FileSystemPromises, AReadOnlyEntryIsRemovedAndItsOtherNameKeepsTheAttribute) {
  this->world.makeDirectory(this->at("tree"));
  this->world.makeDirectory(this->at("outside"));
  this->world.makeFile(this->at("tree\\plain.dll"), ReadOnly::Yes);
  struct Row {
    const char* why;
    std::string name;
    EntryInfo listed;
  };
  const std::vector<Row> rows = {
      {"listed as read-only", "linked-0.dll", {EntryType::File, true}},
      // As the other name's directory entry may say after the attribute was
      // set through this one.
      {"listed as writable", "linked-1.dll", {EntryType::File, false}},
  };
  for (const Row& row : rows) {
    this->world.makeFile(this->at("outside\\" + row.name), ReadOnly::Yes);
    this->world.makeHardLink(this->at("tree\\" + row.name), this->at("outside\\" + row.name));
    ASSERT_TRUE(this->world.isReadOnly(this->at("tree\\" + row.name)));
  }
  const std::unique_ptr<Directory> tree = this->open(this->at("tree"));
  ASSERT_NE(tree, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*tree);
  ASSERT_EQ(listed.count("plain.dll"), 1U);
  EXPECT_TRUE(listed.at("plain.dll").readOnly);
  EXPECT_EQ(tree->remove("plain.dll", listed.at("plain.dll")), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("tree\\plain.dll")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tree->remove(row.name, row.listed), std::nullopt);
    EXPECT_FALSE(this->world.exists(this->at("tree\\" + row.name)));
    EXPECT_TRUE(this->world.exists(this->at("outside\\" + row.name)));
    EXPECT_TRUE(this->world.isReadOnly(this->at("outside\\" + row.name)));
  }
}

// A file someone holds open without sharing deletion can be neither removed
// nor moved: the sharing violation is reported as it is (the core may wait
// and try again), nothing is changed on the way, and the file goes once it
// is let go.
TYPED_TEST_P(FileSystemPromises, AFileHeldWithoutSharingIsASharingViolation) {
  struct Row {
    const char* why;
    std::string name;
    ReadOnly readOnly;
  };
  const std::vector<Row> rows = {
      {"a writable file", "held-0", ReadOnly::No},
      {"a read-only file", "held-1", ReadOnly::Yes},
  };
  const std::unique_ptr<Directory> directory = this->open(this->world.root());
  ASSERT_NE(directory, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string path = this->at(row.name);
    this->world.makeFile(path, row.readOnly);
    const EntryInfo listed{EntryType::File, row.readOnly == ReadOnly::Yes};
    {
      const Hold held = this->world.holdWithoutSharing(path);
      this->expectCode(directory->remove(row.name, listed), kErrorSharingViolation);
      this->expectCode(directory->move(row.name, this->at("moved")), kErrorSharingViolation);
      EXPECT_TRUE(this->world.exists(path));
      EXPECT_FALSE(this->world.exists(this->at("moved")));
      EXPECT_EQ(this->world.isReadOnly(path), row.readOnly == ReadOnly::Yes);
    }
    EXPECT_EQ(directory->remove(row.name, listed), std::nullopt);
    EXPECT_FALSE(this->world.exists(path));
  }
}

// A file someone holds open with delete sharing (a virus scanner, the search
// indexer) is removed, and where the two ways of deleting differ, the world
// says which one this file system takes: the extended one takes the name
// away at once, so its folder can go; the classic one leaves it delete
// pending until that handle closes, and the folder is refused as not empty
// until then, however often it is asked.
TYPED_TEST_P(FileSystemPromises, AFileHeldWithDeleteSharingGoesAsTheBranchSays) {
  const NamesGo namesGo = this->world.namesGo();
  this->world.makeDirectory(this->at("tree"));
  const std::string path = this->at("tree\\scanned.dll");
  this->world.makeFile(path, ReadOnly::No);
  const std::unique_ptr<Directory> tree = this->open(this->at("tree"));
  ASSERT_NE(tree, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*tree);
  Hold scanner = this->world.holdSharingDeletion(path);

  EXPECT_EQ(tree->remove("scanned.dll", listed.at("scanned.dll")), std::nullopt);
  if (namesGo == NamesGo::AtOnce) {
    EXPECT_FALSE(this->world.exists(path));
    EXPECT_EQ(tree->removeSelf(), std::nullopt);
    EXPECT_FALSE(this->world.exists(this->at("tree")));
    return;
  }
  EXPECT_TRUE(this->world.exists(path));
  this->expectCode(tree->removeSelf(), kErrorDirNotEmpty);
  this->expectCode(tree->removeSelf(), kErrorDirNotEmpty);
  EXPECT_TRUE(this->world.exists(path));
  scanner.reset();
  EXPECT_FALSE(this->world.exists(path));
  EXPECT_EQ(tree->removeSelf(), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("tree")));
}

// A running program's file: the loader maps it and shares its deletion, so
// every name of it moves (to another folder of its volume), and no name of
// it can be deleted, before or after a move: "access denied". Its names go
// once the program has ended. The uninstaller parks its own file so.
TYPED_TEST_P(FileSystemPromises, ARunningProgramsFileMovesButIsNotDeleted) {
  this->world.makeDirectory(this->at("app"));
  this->world.makeDirectory(this->at("elsewhere"));
  this->world.makeDirectory(this->at("parked"));
  Hold running = this->world.runFrom(this->at("app\\uninstall.exe"));
  this->world.makeHardLink(this->at("app\\alias.exe"), this->at("app\\uninstall.exe"));
  this->world.makeHardLink(this->at("elsewhere\\far.exe"), this->at("app\\uninstall.exe"));
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"the name it was started by", "app\\uninstall.exe"},
      {"a hard link beside it", "app\\alias.exe"},
      {"a hard link in another folder", "elsewhere\\far.exe"},
  };
  const EntryInfo file{EntryType::File, false};
  std::vector<std::string> parked;
  for (const auto& [why, relative] : rows) {
    SCOPED_TRACE(why);
    const std::string path = this->at(relative);
    const std::unique_ptr<Directory> folder = this->open(path.substr(0, path.rfind('\\')));
    ASSERT_NE(folder, nullptr);
    const std::string name = path.substr(path.rfind('\\') + 1);
    this->expectCode(folder->remove(name, file), kErrorAccessDenied);
    EXPECT_TRUE(this->world.exists(path));
    parked.push_back(this->at("parked\\" + std::to_string(parked.size()) + ".tmp"));
    EXPECT_EQ(folder->move(name, parked.back()), std::nullopt);
    EXPECT_FALSE(this->world.exists(path));
    const std::unique_ptr<Directory> parking = this->open(this->at("parked"));
    ASSERT_NE(parking, nullptr);
    const std::string parkedName = parked.back().substr(parked.back().rfind('\\') + 1);
    this->expectCode(parking->remove(parkedName, file), kErrorAccessDenied);
    EXPECT_TRUE(this->world.exists(parked.back()));
  }
  running.reset();
  const std::unique_ptr<Directory> parking = this->open(this->at("parked"));
  ASSERT_NE(parking, nullptr);
  for (const auto& [name, info] : this->listAll(*parking)) {
    EXPECT_EQ(parking->remove(name, info), std::nullopt) << name;
  }
  for (const std::string& path : parked) {
    EXPECT_FALSE(this->world.exists(path));
  }
}

// A move never crosses volumes: it is refused with "not the same device",
// and nothing is copied. Files on two volumes tell it in their identities
// too: the volume differs.
TYPED_TEST_P(FileSystemPromises, AMoveToAnotherVolumeIsRefused) {
  std::string whyNot;
  const std::optional<std::string> other = this->world.otherVolume(whyNot);
  if (!other) {
    GTEST_SKIP() << "no other volume here: " << whyNot;
  }
  this->world.makeFile(this->at("uninstall.exe"), ReadOnly::No);
  this->world.makeFile(*other + "\\there.txt", ReadOnly::No);
  EXPECT_NE(this->identityOf(this->at("uninstall.exe")).volume,
            this->identityOf(*other + "\\there.txt").volume);
  const std::unique_ptr<Directory> root = this->open(this->world.root());
  ASSERT_NE(root, nullptr);
  this->expectCode(root->move("uninstall.exe", *other + "\\parked.tmp"), kErrorNotSameDevice);
  EXPECT_TRUE(this->world.exists(this->at("uninstall.exe")));
  EXPECT_FALSE(this->world.exists(*other + "\\parked.tmp"));
}

// An identity holds the file's size and last-write time beside its volume and
// ID: a file written to is another identity, as is one whose time is set,
// though the volume and the ID stay (so a folder, told by those two alone,
// stays the same folder). A move changes neither.
TYPED_TEST_P(FileSystemPromises, AnIdentityHoldsSizeAndLastWriteTime) {
  this->world.makeDirectory(this->at("from"));
  this->world.makeDirectory(this->at("to"));
  this->world.makeFile(this->at("from\\written.exe"), ReadOnly::No);
  this->world.makeFile(this->at("from\\touched.exe"), ReadOnly::No);
  this->world.makeFile(this->at("from\\moved.exe"), ReadOnly::No);
  struct Row {
    const char* why;
    std::string path;
    FileIdentity before;
    std::string after;
  };
  std::vector<Row> rows = {
      {"written to, its time put back", "from\\written.exe", {}, "from\\written.exe"},
      {"its last-write time set", "from\\touched.exe", {}, "from\\touched.exe"},
      {"moved", "from\\moved.exe", {}, "to\\moved.exe"},
  };
  for (Row& row : rows) {
    row.before = this->identityOf(this->at(row.path));
  }
  this->world.writeMore(this->at(rows[0].path));
  this->world.touch(this->at(rows[1].path));
  const std::unique_ptr<Directory> from = this->open(this->at("from"));
  ASSERT_NE(from, nullptr);
  ASSERT_EQ(from->move("moved.exe", this->at(rows[2].after)), std::nullopt);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const FileIdentity after = this->identityOf(this->at(row.after));
    EXPECT_TRUE(certainlySameFolder(after, row.before));
    EXPECT_EQ(certainlySameFile(after, row.before), row.after != row.path);
  }
  EXPECT_NE(this->identityOf(this->at(rows[0].path)).size, rows[0].before.size);
  EXPECT_EQ(this->identityOf(this->at(rows[0].path)).lastWrite, rows[0].before.lastWrite);
  EXPECT_EQ(this->identityOf(this->at(rows[1].path)).size, rows[1].before.size);
  EXPECT_NE(this->identityOf(this->at(rows[1].path)).lastWrite, rows[1].before.lastWrite);
}

// A long name has a short (8.3) one where the volume makes them, and every
// call that takes a path reaches the entry by it; longPathName writes it out
// as the entry was made.
TYPED_TEST_P(FileSystemPromises, AShortNameReachesItsEntry) {
  this->world.makeDirectory(this->at("Long Folder Name"));
  const std::string path = this->at("Long Folder Name\\uninstall-program.exe");
  this->world.makeFile(path, ReadOnly::No);
  std::string whyNot;
  const std::optional<std::string> shortPath = this->world.shortPath(path, whyNot);
  if (!shortPath) {
    GTEST_SKIP() << "no short names here: " << whyNot;
  }
  ASSERT_NE(*shortPath, path);
  EXPECT_EQ(this->identityOf(*shortPath), this->identityOf(path));
  const Result<OpenedEntry, SystemError> opened =
      this->files().openEntry(*shortPath, LinkAtEnd::Open, OpenFor::RemovalOfItself);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value().info.type, EntryType::File);
  const Result<EntryInfo, SystemError> stat = this->files().stat(*shortPath);
  ASSERT_TRUE(stat.ok()) << stat.error().message;
  EXPECT_EQ(stat.value().type, EntryType::File);
  if (this->world.writesShortNamesOut()) {
    EXPECT_EQ(this->files().longPathName(*shortPath), path);
  }
}

// Another path to a folder on drive C: (a second drive letter for the drive,
// as subst makes one, or the administrative share) reaches the same
// entries, and each has one identity by either path; longPathName keeps the
// path in the form it is given.
TYPED_TEST_P(FileSystemPromises, AnotherPathToAFolderReachesItsEntries) {
  this->world.makeDirectory(this->at("folder"));
  this->world.makeFile(this->at("folder\\uninstall.exe"), ReadOnly::No);
  const FileIdentity file = this->identityOf(this->at("folder\\uninstall.exe"));
  const FileIdentity folder = this->identityOf(this->at("folder"));
  std::string whyNot;
  int reached = 0;
  for (const char* volume : {"N:", "\\\\localhost\\C$"}) {
    SCOPED_TRACE(volume);
    const std::optional<std::string> other =
        this->world.otherPathTo(this->at("folder"), volume, whyNot);
    if (!other) {
      continue;
    }
    ++reached;
    const std::string path = *other + "\\uninstall.exe";
    EXPECT_EQ(this->identityOf(path), file);
    EXPECT_TRUE(certainlySameFolder(this->identityOf(*other), folder));
    const Result<EntryInfo, SystemError> stat = this->files().stat(path);
    ASSERT_TRUE(stat.ok()) << stat.error().message;
    EXPECT_EQ(stat.value().type, EntryType::File);
    const std::unique_ptr<Directory> opened = this->open(*other);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(this->listAll(*opened).count("uninstall.exe"), 1U);
    EXPECT_EQ(this->files().longPathName(path), path);
  }
  if (reached == 0) {
    GTEST_SKIP() << "no other path to the folder here: " << whyNot;
  }
}

// Links, where the system lets the test make them: a link is an entry of its
// own kind, by path and through its folder's handle, where it is never a
// folder to walk; only a call told to follow it at the end reaches its
// target, and a path through it reaches the target's entries. Removing it
// leaves the target and what is in it.
TYPED_TEST_P(FileSystemPromises, ALinkIsAnEntryOfItsOwn) {
  this->world.makeDirectory(this->at("tree"));
  this->world.makeDirectory(this->at("target"));
  this->world.makeFile(this->at("target\\inside.txt"), ReadOnly::No);
  this->world.makeFile(this->at("target.txt"), ReadOnly::No);
  struct Row {
    const char* why;
    std::string name;
    EntryType type;
    std::string target;
    EntryType targetType;
  };
  const std::vector<Row> rows = {
      {"a link to a folder", "folder-link", EntryType::DirectoryLink, this->at("target"),
       EntryType::Directory},
      {"a link to a file", "file-link", EntryType::FileLink, this->at("target.txt"),
       EntryType::File},
  };
  for (const Row& row : rows) {
    const std::string whyNot =
        this->world.makeLink(this->at("tree\\" + row.name), row.target, row.type);
    if (!whyNot.empty()) {
      GTEST_SKIP() << "no link can be made here: " << whyNot;
    }
  }
  const std::unique_ptr<Directory> tree = this->open(this->at("tree"));
  ASSERT_NE(tree, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*tree);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string path = this->at("tree\\" + row.name);
    ASSERT_EQ(listed.count(row.name), 1U);
    EXPECT_EQ(listed.at(row.name).type, row.type);
    const Result<EntryInfo, SystemError> stat = this->files().stat(path);
    ASSERT_TRUE(stat.ok()) << stat.error().message;
    EXPECT_EQ(stat.value().type, row.type);
    const Result<OpenedEntry, SystemError> byName = tree->open(row.name);
    ASSERT_TRUE(byName.ok()) << byName.error().message;
    EXPECT_EQ(byName.value().info.type, row.type);
    EXPECT_EQ(byName.value().directory, nullptr);
    const Result<OpenedEntry, SystemError> itself =
        this->files().openEntry(path, LinkAtEnd::Open, OpenFor::RemovalOfItself);
    ASSERT_TRUE(itself.ok()) << itself.error().message;
    EXPECT_EQ(itself.value().info.type, row.type);
    EXPECT_EQ(itself.value().directory, nullptr);
    const Result<OpenedEntry, SystemError> followed =
        this->files().openEntry(path, LinkAtEnd::Follow, OpenFor::ItsEntries);
    ASSERT_TRUE(followed.ok()) << followed.error().message;
    EXPECT_EQ(followed.value().info.type, row.targetType);
    EXPECT_EQ(followed.value().directory != nullptr, row.targetType == EntryType::Directory);
    const FileIdentity target = this->identityOf(row.target);
    const Result<FileIdentity, SystemError> linkItself =
        this->files().identity(path, LinkAtEnd::Open);
    ASSERT_TRUE(linkItself.ok()) << linkItself.error().message;
    EXPECT_NE(linkItself.value(), target);
    const Result<FileIdentity, SystemError> throughIt =
        this->files().identity(path, LinkAtEnd::Follow);
    ASSERT_TRUE(throughIt.ok()) << throughIt.error().message;
    EXPECT_EQ(throughIt.value(), target);
  }
  EXPECT_EQ(this->identityOf(this->at("tree\\folder-link\\inside.txt")),
            this->identityOf(this->at("target\\inside.txt")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(tree->remove(row.name, listed.at(row.name)), std::nullopt);
    EXPECT_FALSE(this->world.exists(this->at("tree\\" + row.name)));
    EXPECT_TRUE(this->world.exists(row.target));
  }
  EXPECT_TRUE(this->world.exists(this->at("target\\inside.txt")));
}

// A process's working directory is held open by the system without sharing
// deletion: it cannot be removed, by its parent's handle or its own, until
// the process steps out of it. (The uninstaller steps out first.)
TYPED_TEST_P(FileSystemPromises, TheWorkingDirectoryCannotBeRemoved) {
  this->world.makeDirectory(this->at("cwd"));
  ASSERT_EQ(this->files().setCurrentDirectory(this->at("cwd")), std::nullopt);
  const std::unique_ptr<Directory> root = this->open(this->world.root());
  ASSERT_NE(root, nullptr);
  this->expectCode(root->remove("cwd", EntryInfo{EntryType::Directory, false}),
                   kErrorSharingViolation);
  Result<OpenedEntry, SystemError> cwd = root->open("cwd");
  ASSERT_TRUE(cwd.ok() && cwd.value().directory) << "open cwd";
  this->expectCode(cwd.value().directory->removeSelf(), kErrorSharingViolation);
  EXPECT_TRUE(this->world.exists(this->at("cwd")));

  // Not into the root, which the walk's handle holds for deletion.
  const std::string parent = this->world.root().substr(0, this->world.root().rfind('\\'));
  ASSERT_EQ(this->files().setCurrentDirectory(parent), std::nullopt);
  EXPECT_EQ(cwd.value().directory->removeSelf(), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("cwd")));
}

// A listing with a pattern holds the names that match it, without regard to
// case, and no other. (A system may also match a short name; none of these
// has one that matches.)
TYPED_TEST_P(FileSystemPromises, AListingWithAPatternMatchesWithoutRegardToCase) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"as written", "nuvra-uninstall-1.tmp"},
      {"in capitals", "NUVRA-UNINSTALL-2.TMP"},
      {"mixed", "Nuvra-Uninstall-3.Tmp"},
  };
  for (const auto& [why, name] : rows) {
    this->world.makeFile(this->at(name), ReadOnly::No);
  }
  for (const char* other : {"nuvra-uninstall-4.tmp.bak", "other.tmp", "nuvra-uninstall"}) {
    this->world.makeFile(this->at(other), ReadOnly::No);
  }
  const std::unique_ptr<Directory> root = this->open(this->world.root());
  ASSERT_NE(root, nullptr);
  root->listOnly("nuvra-uninstall-*.tmp");
  const std::map<std::string, EntryInfo> listed = this->listAll(*root);
  EXPECT_EQ(listed.size(), rows.size());
  for (const auto& [why, name] : rows) {
    SCOPED_TRACE(why);
    EXPECT_EQ(listed.count(name), 1U);
  }
}

// A listing shows the folder as it is when it is read: a name removed after
// the folder was opened, before the listing began, is not in it.
TYPED_TEST_P(FileSystemPromises, AListingSkipsANameGoneBeforeItIsRead) {
  this->world.makeFile(this->at("gone.txt"), ReadOnly::No);
  this->world.makeFile(this->at("stays.txt"), ReadOnly::No);
  const std::unique_ptr<Directory> root = this->open(this->world.root());
  ASSERT_NE(root, nullptr);
  this->world.removeBehindTheBack(this->at("gone.txt"));
  const std::map<std::string, EntryInfo> listed = this->listAll(*root);
  EXPECT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed.count("stays.txt"), 1U);
}

// A removal that leaves no name behind: a file nobody holds goes; one held
// without sharing deletion is refused as remove() refuses it; one held
// sharing deletion goes at once where names do, and where they do not it is
// left exactly as it was, so that it can move out of its folder first, be
// marked where it went, and leave its folder free to go at once.
TYPED_TEST_P(FileSystemPromises, ARemovalUnlessHeldLeavesNoNameBehind) {
  const NamesGo namesGo = this->world.namesGo();
  this->world.makeDirectory(this->at("tree"));
  this->world.makeDirectory(this->at("aside"));
  this->world.makeFile(this->at("tree\\free.dll"), ReadOnly::No);
  this->world.makeFile(this->at("tree\\locked.dll"), ReadOnly::No);
  struct Row {
    const char* why;
    std::string name;
    ReadOnly readOnly;
  };
  const std::vector<Row> rows = {
      {"a writable file", "scanned-0.dll", ReadOnly::No},
      {"a read-only file", "scanned-1.dll", ReadOnly::Yes},
  };
  for (const Row& row : rows) {
    this->world.makeFile(this->at("tree\\" + row.name), row.readOnly);
  }
  const std::unique_ptr<Directory> tree = this->open(this->at("tree"));
  const std::unique_ptr<Directory> aside = this->open(this->at("aside"));
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(aside, nullptr);
  const std::map<std::string, EntryInfo> listed = this->listAll(*tree);
  Hold locked = this->world.holdWithoutSharing(this->at("tree\\locked.dll"));
  std::vector<Hold> scanners;
  scanners.reserve(rows.size());
  for (const Row& row : rows) {
    scanners.push_back(this->world.holdSharingDeletion(this->at("tree\\" + row.name)));
  }

  const Result<Held, SystemError> free = tree->removeUnlessHeld("free.dll", listed.at("free.dll"));
  ASSERT_TRUE(free.ok()) << free.error().message;
  EXPECT_EQ(free.value(), Held::No);
  EXPECT_FALSE(this->world.exists(this->at("tree\\free.dll")));
  this->expectCode(tree->removeUnlessHeld("locked.dll", listed.at("locked.dll")),
                   kErrorSharingViolation);
  EXPECT_TRUE(this->world.exists(this->at("tree\\locked.dll")));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string path = this->at("tree\\" + row.name);
    const Result<Held, SystemError> held = tree->removeUnlessHeld(row.name, listed.at(row.name));
    ASSERT_TRUE(held.ok()) << held.error().message;
    if (namesGo == NamesGo::AtOnce) {
      EXPECT_EQ(held.value(), Held::No);
      EXPECT_FALSE(this->world.exists(path));
      continue;
    }
    EXPECT_EQ(held.value(), Held::SharingDeletion);
    EXPECT_TRUE(this->world.exists(path));
    EXPECT_EQ(this->world.isReadOnly(path), row.readOnly == ReadOnly::Yes);
    EXPECT_EQ(tree->move(row.name, this->at("aside\\" + row.name)), std::nullopt);
    EXPECT_FALSE(this->world.exists(path));
    EXPECT_EQ(aside->remove(row.name, listed.at(row.name)), std::nullopt);
  }
  locked.reset();
  EXPECT_EQ(tree->remove("locked.dll", listed.at("locked.dll")), std::nullopt);
  EXPECT_EQ(tree->removeSelf(), std::nullopt);
  EXPECT_FALSE(this->world.exists(this->at("tree")));
  scanners.clear();
  for (const Row& row : rows) {
    EXPECT_FALSE(this->world.exists(this->at("aside\\" + row.name)));
  }
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemPromises, TakesOnlySingleNames, AMissingEntryIsNotFound,
                            MoveNeverReplaces, ARenameOntoAnotherNameOfTheSameFileChangesNothing,
                            EveryHardLinkHasOneIdentity, NamesAreFoundWithoutRegardToCase,
                            ANonEmptyFolderIsRefused, ADeletePendingEntryAnswersSoUntilItGoes,
                            AReadOnlyEntryIsRemovedAndItsOtherNameKeepsTheAttribute,
                            AFileHeldWithoutSharingIsASharingViolation,
                            AFileHeldWithDeleteSharingGoesAsTheBranchSays,
                            ARunningProgramsFileMovesButIsNotDeleted, AMoveToAnotherVolumeIsRefused,
                            AnIdentityHoldsSizeAndLastWriteTime, AShortNameReachesItsEntry,
                            AnotherPathToAFolderReachesItsEntries, ALinkIsAnEntryOfItsOwn,
                            TheWorkingDirectoryCannotBeRemoved,
                            AListingWithAPatternMatchesWithoutRegardToCase,
                            AListingSkipsANameGoneBeforeItIsRead,
                            ARemovalUnlessHeldLeavesNoNameBehind);

}  // namespace nuvra::testing

// The Win32 file system against real files: the walk's directory handles,
// listed and used to open and remove entries by name. Windows only (under
// Wine here); every test works in a folder of its own under the temp folder.
//
// Junctions and symbolic links cannot be made under Wine (mklink fails, and a
// Unix symbolic link shows up as an ordinary folder), so what the walk does
// with links is proven against the fake file system in remove_tree_test.cpp,
// and the promises suite's case of links runs only on Windows; these tests
// prove the handle calls on what Wine can make: files, folders, read-only
// entries, hard links, open handles, running programs, long paths and odd
// names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_system_promises.h"
#include "platform.h"
#include "win32_directory.h"
#include "win32_file_system.h"
#include "win32_handle.h"
#include "win32_offered_disposition.h"
#include "win32_support.h"

namespace nuvra {
namespace {

std::string lastErrorText(const std::string& what) {
  const SystemError error = lastSystemError();
  return what + ": " + error.message + " (" + std::to_string(error.code) + ")";
}

// Everything a test makes goes through widePath, the \\?\ form: long paths
// and names ending in a dot or a space work then.
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widePath(path).c_str()); }

bool exists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isReadOnly(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void makeDirectory(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(widePath(path).c_str(), nullptr) != 0)
      << lastErrorText("CreateDirectoryW " + path);
}

void writeFile(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const UniqueHandle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      attributes, nullptr));
  ASSERT_TRUE(file.valid()) << lastErrorText("CreateFileW " + path);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), "nuvra", 5, &written, nullptr) != 0);
}

void addAttributes(const std::string& path, DWORD attributes) {
  const DWORD now = attributesOf(path);
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES) << lastErrorText("GetFileAttributesW " + path);
  ASSERT_TRUE(SetFileAttributesW(widePath(path).c_str(), now | attributes) != 0)
      << lastErrorText("SetFileAttributesW " + path);
}

// A folder or a file, with attributes on top of what it is made with.
void makeEntry(const std::string& path, bool directory, DWORD attributes) {
  if (directory) {
    makeDirectory(path);
  } else {
    writeFile(path);
  }
  if (attributes != 0) {
    addAttributes(path, attributes);
  }
}

// Takes a tree away whatever is in it, read-only entries included, without
// the code under test.
void removeAll(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  SetFileAttributesW(widePath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(widePath(path).c_str());
    return;
  }
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(widePath(path + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") {
        names.push_back(wtf8FromWide(name));
      }
    } while (FindNextFileW(find, &data) != 0);
    FindClose(find);
  }
  for (const std::string& name : names) {
    std::string child = path;
    child += '\\';
    child += name;
    removeAll(child);
  }
  RemoveDirectoryW(widePath(path).c_str());
}

std::string temporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  std::string folder = wtf8FromWide(std::wstring_view(buffer, length));
  if (!folder.empty() && folder.back() == '\\') {
    folder.pop_back();
  }
  return folder;
}

std::string typeName(EntryType type) {
  switch (type) {
    case EntryType::Missing:
      return "missing";
    case EntryType::File:
      return "file";
    case EntryType::Directory:
      return "directory";
    case EntryType::FileLink:
      return "file link";
    case EntryType::DirectoryLink:
      return "directory link";
  }
  return "?";
}

// What a listing said of one entry, in a form that prints.
std::string describe(EntryInfo info) {
  return typeName(info.type) + (info.readOnly ? ", read-only" : "");
}

// An entry a test makes: a file or a folder, with attributes on top.
struct EntryRow {
  const char* why;
  std::string name;
  bool directory;
  DWORD attributes;
};

class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's name has a slash in it.
    std::string name = test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    root = temporaryFolder() + "\\nuvra-fs-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    removeAll(root);
    makeDirectory(root);
  }
  void TearDown() override { removeAll(root); }

  // The test's folder as the walk holds it.
  std::unique_ptr<Directory> openRoot() { return openDirectory(root); }

  std::unique_ptr<Directory> openDirectory(const std::string& path) {
    return nuvra::testing::openFolder(*fileSystem, path);
  }
  static std::map<std::string, EntryInfo> listAll(Directory& directory) {
    return nuvra::testing::listEntries(directory);
  }

  std::unique_ptr<FileSystem> fileSystem = makeWin32FileSystem();
  std::string root;
};

TEST_F(Win32FileSystemTest, ListsEveryEntryThroughTheHandleWithItsTypeAndReadOnlyBit) {
  const std::vector<EntryRow> rows = {
      {"a plain file", "app.exe", false, 0},
      {"a folder", "resources", true, 0},
      {"a read-only file", "locked.dll", false, FILE_ATTRIBUTE_READONLY},
      // Hidden and system say nothing about the type.
      {"a hidden system file", "desktop.ini", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      // Names the Win32 path rules would rewrite: the listing and the
      // relative opens take them as they are.
      {"a name ending in a dot", "trailing dot.", false, 0},
      {"a name ending in a space", "trailing space ", false, 0},
      {"a folder ending in a dot", "folder.", true, 0},
      // Beyond the Basic Multilingual Plane: a surrogate pair. (Wine cannot
      // store a name with an unpaired surrogate, which Windows can; WTF-8
      // carries it, see text_test.cpp.)
      {"a name outside the BMP", "emoji-\xF0\x9F\x98\x80", false, 0},
  };
  for (const EntryRow& row : rows) {
    makeEntry(root + "\\" + row.name, row.directory, row.attributes);
  }

  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);
  const std::map<std::string, EntryInfo> listed = listAll(*directory);
  EXPECT_EQ(listed.size(), rows.size());
  for (const EntryRow& row : rows) {
    SCOPED_TRACE(row.why);
    const auto found = listed.find(row.name);
    ASSERT_NE(found, listed.end()) << row.name;
    EXPECT_EQ(describe(found->second),
              describe(EntryInfo{row.directory ? EntryType::Directory : EntryType::File,
                                 (row.attributes & FILE_ATTRIBUTE_READONLY) != 0}));
  }
  // The end stays the end.
  std::optional<SystemError> error;
  EXPECT_EQ(directory->next(error), std::nullopt);
  EXPECT_EQ(error, std::nullopt);
}

TEST_F(Win32FileSystemTest, ListsAnEmptyDirectoryAsEmpty) {
  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);
  EXPECT_TRUE(listAll(*directory).empty());
}

// More entries than one 64 KB batch holds, removed while the listing goes on,
// as the walk does: every entry comes once, and the folder is empty at the
// end.
TEST_F(Win32FileSystemTest, ListsPastOneBatchWhileEntriesAreRemoved) {
  constexpr int kFiles = 1500;
  const std::string padding(40, 'x');
  for (int i = 0; i < kFiles; ++i) {
    writeFile(root + "\\" + padding + "-" + std::to_string(i));
  }
  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);
  int listed = 0;
  std::optional<SystemError> error;
  while (std::optional<DirEntry> entry = directory->next(error)) {
    ++listed;
    EXPECT_EQ(directory->remove(entry->name, entry->info), std::nullopt) << entry->name;
  }
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(listed, kFiles);
  EXPECT_EQ(directory->removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(root));
}

// A pattern given before the first listing call holds for every later batch:
// more matching entries than one batch holds, among as many that do not
// match, come each once, and nothing else does.
TEST_F(Win32FileSystemTest, ListsOnlyWhatMatchesThePatternAcrossBatches) {
  constexpr int kEach = 1500;
  const std::string padding(40, 'x');
  for (int i = 0; i < kEach; ++i) {
    writeFile(root + "\\nuvra-uninstall-" + padding + std::to_string(i) + ".tmp");
    writeFile(root + "\\other-" + padding + std::to_string(i) + ".tmp");
  }
  writeFile(root + "\\nuvra-uninstall-1.tmp.bak");  // the suffix must end the name
  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);
  directory->listOnly("nuvra-uninstall-*.tmp");
  const std::map<std::string, EntryInfo> listed = listAll(*directory);
  EXPECT_EQ(listed.size(), std::size_t{kEach});
  for (const auto& [name, info] : listed) {
    EXPECT_TRUE(name.starts_with("nuvra-uninstall-") && name.ends_with(".tmp")) << name;
  }
}

TEST_F(Win32FileSystemTest, OpenEntryTellsWhatThePathIs) {
  makeDirectory(root + "\\folder");
  writeFile(root + "\\file.txt");
  writeFile(root + "\\read-only.txt", FILE_ATTRIBUTE_READONLY);
  struct Row {
    const char* why;
    std::string path;
    EntryInfo info;
    bool directory;
  };
  const std::vector<Row> rows = {
      // Only a plain directory comes with a handle to walk.
      {"a folder", root + "\\folder", {EntryType::Directory, false}, true},
      {"a file", root + "\\file.txt", {EntryType::File, false}, false},
      {"a read-only file", root + "\\read-only.txt", {EntryType::File, true}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    for (const LinkAtEnd link : {LinkAtEnd::Open, LinkAtEnd::Follow}) {
      const Result<OpenedEntry, SystemError> opened =
          fileSystem->openEntry(row.path, link, OpenFor::RemovalOfItself);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(describe(opened.value().info), describe(row.info));
      EXPECT_EQ(opened.value().directory != nullptr, row.directory);
    }
  }
}

TEST_F(Win32FileSystemTest, OpensEntriesByNameWithAHandleOnlyForPlainDirectories) {
  makeDirectory(root + "\\folder");
  writeFile(root + "\\folder\\inside.txt");
  writeFile(root + "\\file.txt");
  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);

  Result<OpenedEntry, SystemError> folder = directory->open("folder");
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(folder.value().info.type, EntryType::Directory);
  ASSERT_NE(folder.value().directory, nullptr);
  // The child handle lists and removes in its own folder.
  const std::map<std::string, EntryInfo> inside = listAll(*folder.value().directory);
  EXPECT_EQ(inside.size(), 1U);
  EXPECT_EQ(inside.count("inside.txt"), 1U);
  EXPECT_EQ(folder.value().directory->remove("inside.txt", inside.at("inside.txt")), std::nullopt);
  EXPECT_FALSE(exists(root + "\\folder\\inside.txt"));

  const Result<OpenedEntry, SystemError> file = directory->open("file.txt");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file.value().info.type, EntryType::File);
  EXPECT_EQ(file.value().directory, nullptr);

  const Result<OpenedEntry, SystemError> missing = directory->open("missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);
}

TEST_F(Win32FileSystemTest, RemovesEachKindOfEntryByName) {
  struct Row {
    const char* why;
    std::string name;
    bool directory;
    DWORD attributes;
    EntryInfo listed;
  };
  const std::vector<Row> rows = {
      {"a file", "file.txt", false, 0, {EntryType::File, false}},
      {"an empty folder", "empty", true, 0, {EntryType::Directory, false}},
      {"a read-only file listed so",
       "ro.txt",
       false,
       FILE_ATTRIBUTE_READONLY,
       {EntryType::File, true}},
      // The directory entries of a hard-linked file can carry stale
      // attributes: refused as read-only, it is looked at and removed.
      {"a read-only file listed as writable",
       "stale.txt",
       false,
       FILE_ATTRIBUTE_READONLY,
       {EntryType::File, false}},
      {"a read-only, hidden, system file",
       "desktop.ini",
       false,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       {EntryType::File, true}},
      // Wine does not keep the attribute on a folder; on Windows this is the
      // read-only removal of a directory.
      {"a read-only folder",
       "ro-folder",
       true,
       FILE_ATTRIBUTE_READONLY,
       {EntryType::Directory, true}},
      // A file listed read-only that no longer is.
      {"a writable file listed as read-only", "was-ro.txt", false, 0, {EntryType::File, true}},
      {"a name ending in a dot", "dot.", false, 0, {EntryType::File, false}},
      {"a name ending in a space", "space ", false, 0, {EntryType::File, false}},
      // Put in place of what was listed: taken by what it is now.
      {"an empty folder listed as a file", "now-folder", true, 0, {EntryType::File, false}},
      {"a file listed as a folder", "now-file", false, 0, {EntryType::Directory, false}},
  };
  for (const Row& row : rows) {
    makeEntry(root + "\\" + row.name, row.directory, row.attributes);
  }
  const std::unique_ptr<Directory> directory = openRoot();
  ASSERT_NE(directory, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::optional<SystemError> failure = directory->remove(row.name, row.listed);
    EXPECT_EQ(failure, std::nullopt) << failure->message;
    EXPECT_FALSE(exists(root + "\\" + row.name));
  }
  EXPECT_EQ(directory->removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(root));
}

TEST_F(Win32FileSystemTest, RemovesAReadOnlyDirectoryThroughItsOwnHandle) {
  makeDirectory(root + "\\ro");
  addAttributes(root + "\\ro", FILE_ATTRIBUTE_READONLY);  // does not stick under Wine
  writeFile(root + "\\ro\\file.txt");
  Result<OpenedEntry, SystemError> opened = openRoot()->open("ro");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  Directory& directory = *opened.value().directory;
  for (const auto& [name, info] : listAll(directory)) {
    EXPECT_EQ(directory.remove(name, info), std::nullopt);
  }
  EXPECT_EQ(directory.removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(root + "\\ro"));
}

// A folder someone holds open without FILE_SHARE_DELETE (a console whose
// current directory it is, say) is still walked: its entries go, and only the
// folder itself is refused, until it is let go.
TEST_F(Win32FileSystemTest, WalksAFolderHeldOpenAndRemovesItOnceLetGo) {
  const std::string folder = root + "\\held";
  makeDirectory(folder);
  writeFile(folder + "\\file.txt");
  UniqueHandle held(CreateFileW(widePath(folder).c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held.valid()) << lastErrorText("CreateFileW");

  Result<OpenedEntry, SystemError> opened = openRoot()->open("held");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_NE(opened.value().directory, nullptr);
  Directory& directory = *opened.value().directory;
  for (const auto& [name, info] : listAll(directory)) {
    EXPECT_EQ(directory.remove(name, info), std::nullopt);
  }
  EXPECT_FALSE(exists(folder + "\\file.txt"));
  const std::optional<SystemError> refused = directory.removeSelf();
  ASSERT_NE(refused, std::nullopt);
  EXPECT_EQ(refused->code, kErrorSharingViolation);
  EXPECT_TRUE(exists(folder));

  held.reset();
  EXPECT_EQ(directory.removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(folder));
}

// A folder reached by its path only to remove an entry of it (a shortcut's
// folder) is held without the right to delete it, so that no one who opens
// it meanwhile without sharing deletion is turned away; asked to remove
// itself all the same, it asks for the right then.
TEST_F(Win32FileSystemTest, AFolderReachedToRemoveAnEntryIsNotHeldForDeletion) {
  const std::string folder = root + "\\Desktop";
  makeDirectory(folder);
  writeFile(folder + "\\Nuvra.lnk");
  Result<OpenedEntry, SystemError> opened =
      fileSystem->openEntry(folder, LinkAtEnd::Follow, OpenFor::ItsEntries);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  ASSERT_NE(opened.value().directory, nullptr);
  Directory& directory = *opened.value().directory;
  {
    const UniqueHandle other(CreateFileW(widePath(folder).c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    EXPECT_TRUE(other.valid()) << lastErrorText("CreateFileW");
  }
  EXPECT_EQ(directory.remove("Nuvra.lnk", EntryInfo{EntryType::File, false}), std::nullopt);
  EXPECT_FALSE(exists(folder + "\\Nuvra.lnk"));
  EXPECT_EQ(directory.removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(folder));
}

// Both ways of deleting, each where the system has it. Windows 10 1809 and
// later take the extended disposition (POSIX semantics, the read-only
// attribute ignored), which is what nearly every user's deletions run;
// Wine 8, older systems and some file systems have only the classic one. Each
// file system is made with its choice: as the system offers it, and with
// the extended one set aside. Which branch "as offered" takes is told by
// asking the system directly, on a file of the test's own, and stated.
class DeletionBranchTest : public Win32FileSystemTest,
                           public ::testing::WithParamInterface<Disposition> {
 protected:
  void SetUp() override {
    Win32FileSystemTest::SetUp();
    fileSystem = makeWin32FileSystem(GetParam());
    extended = GetParam() == Disposition::AsOffered &&
               probeOfferedDisposition(widePath(root)) == OfferedDisposition::Extended;
  }
  bool extended = false;  // the branch this file system is expected to take
};

// Plain, read-only (whose other hard link keeps the attribute), hidden and
// system files, and a folder, go by either branch.
TEST_P(DeletionBranchTest, RemovesEveryKindOfEntry) {
  const std::vector<EntryRow> rows = {
      {"a plain file", "plain.dll", false, 0},
      {"a read-only file", "locked.dll", false, FILE_ATTRIBUTE_READONLY},
      {"a hidden file", "hidden.dat", false, FILE_ATTRIBUTE_HIDDEN},
      {"a system file", "desktop.ini", false, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN},
      {"a folder", "folder", true, 0},
  };
  makeDirectory(root + "\\tree");
  makeDirectory(root + "\\outside");
  for (const EntryRow& row : rows) {
    makeEntry(root + "\\tree\\" + row.name, row.directory, row.attributes);
  }
  // The read-only file's other name, outside the tree.
  const std::string otherName = root + "\\outside\\locked.dll";
  ASSERT_TRUE(CreateHardLinkW(widePath(otherName).c_str(),
                              widePath(root + "\\tree\\locked.dll").c_str(), nullptr) != 0)
      << lastErrorText("CreateHardLinkW");

  const std::unique_ptr<Directory> tree = openDirectory(root + "\\tree");
  ASSERT_NE(tree, nullptr);
  const std::map<std::string, EntryInfo> listed = listAll(*tree);
  for (const EntryRow& row : rows) {
    SCOPED_TRACE(row.why);
    ASSERT_EQ(listed.count(row.name), 1U);
    EXPECT_EQ(tree->remove(row.name, listed.at(row.name)), std::nullopt);
    EXPECT_FALSE(exists(root + "\\tree\\" + row.name));
  }
  EXPECT_EQ(tree->removeSelf(), std::nullopt);
  EXPECT_FALSE(exists(root + "\\tree"));
  EXPECT_TRUE(isReadOnly(otherName));
}

INSTANTIATE_TEST_SUITE_P(Branches, DeletionBranchTest,
                         ::testing::Values(Disposition::AsOffered, Disposition::ClassicOnly),
                         [](const ::testing::TestParamInfo<Disposition>& row) {
                           return row.param == Disposition::AsOffered ? "AsOffered" : "ClassicOnly";
                         });

// The Win32 file system on real files, in a folder of the test's own under
// the temp folder, for the promises every file system keeps
// (file_system_promises.h); made with `kDisposition`, so that the suite runs
// on both ways of deleting wherever the system offers both. What someone
// else does is done with the calls another program would make.

template <Disposition kDisposition>
class Win32World {
 public:
  Win32World() : root_(testFolder()) {
    removeAll(root_);
    nuvra::makeDirectory(root_);
  }
  ~Win32World() {
    // Out of any folder of the test's first, which a case may have entered.
    SetCurrentDirectoryW(workingDirectory_.c_str());
    removeAll(root_);
    if (!otherVolume_.empty()) {
      removeAll(otherVolume_);
    }
  }
  Win32World(const Win32World&) = delete;
  Win32World& operator=(const Win32World&) = delete;

  FileSystem& fileSystem() { return *fileSystem_; }
  [[nodiscard]] std::string root() const { return root_; }

  void makeDirectory(const std::string& path) { nuvra::makeDirectory(path); }
  void makeFile(const std::string& path, testing::ReadOnly readOnly) {
    writeFile(path,
              readOnly == testing::ReadOnly::Yes ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
  }
  void makeHardLink(const std::string& path, const std::string& existing) {
    ASSERT_TRUE(CreateHardLinkW(widePath(path).c_str(), widePath(existing).c_str(), nullptr) != 0)
        << lastErrorText("CreateHardLinkW " + path);
  }
  void removeBehindTheBack(const std::string& path) { removeAll(path); }
  bool exists(const std::string& path) { return nuvra::exists(path); }
  bool isReadOnly(const std::string& path) { return nuvra::isReadOnly(path); }

  // As a program holds a file it opened for its use alone (a log it writes,
  // a lock). A running program's file is held otherwise: see runFrom.
  testing::Hold holdWithoutSharing(const std::string& path) { return hold(path, GENERIC_READ, 0); }
  // As a virus scanner or the search indexer reads a file.
  testing::Hold holdSharingDeletion(const std::string& path) {
    return hold(path, GENERIC_READ, kShareAll);
  }
  // Deleted the classic way by someone who keeps it open.
  testing::Hold deleteWhileHolding(const std::string& path) {
    testing::Hold held = hold(path, DELETE, kShareAll);
    FILE_DISPOSITION_INFO disposition{TRUE};
    EXPECT_TRUE(SetFileInformationByHandle(held.get(), FileDispositionInfo, &disposition,
                                           sizeof(disposition)) != 0)
        << lastErrorText("SetFileInformationByHandle " + path);
    return held;
  }

  // A copy of this test program, started suspended: the system maps it as it
  // maps any program it starts, and ends it when let go.
  testing::Hold runFrom(const std::string& path) {
    EXPECT_TRUE(CopyFileW(runningFile().c_str(), widePath(path).c_str(), TRUE) != 0)
        << lastErrorText("CopyFileW " + path);
    std::wstring commandLine = L"\"" + wideFromWtf8(path) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(wideFromWtf8(path).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_SUSPENDED, nullptr, nullptr, &startup, &process) == 0) {
      ADD_FAILURE() << lastErrorText("CreateProcessW " + path);
      return nullptr;
    }
    CloseHandle(process.hThread);
    return {process.hProcess, [](HANDLE started) {
              TerminateProcess(started, 1);
              WaitForSingleObject(started, INFINITE);
              CloseHandle(started);
            }};
  }

  // More written at the end, and the last-write time put back as it was.
  void writeMore(const std::string& path) {
    const UniqueHandle file(CreateFileW(
        widePath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << lastErrorText("CreateFileW " + path);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(file.get(), nullptr, nullptr, &written) != 0);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file.get(), "more", 4, &count, nullptr) != 0);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written) != 0)
        << lastErrorText("SetFileTime " + path);
  }
  // The last-write time an hour later, nothing written.
  void touch(const std::string& path) {
    const UniqueHandle file(CreateFileW(widePath(path).c_str(),
                                        FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid()) << lastErrorText("CreateFileW " + path);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(file.get(), nullptr, nullptr, &written) != 0);
    ULARGE_INTEGER time{};
    time.LowPart = written.dwLowDateTime;
    time.HighPart = written.dwHighDateTime;
    time.QuadPart += 36'000'000'000ULL;  // an hour, in 100 ns
    written.dwLowDateTime = time.LowPart;
    written.dwHighDateTime = time.HighPart;
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written) != 0)
        << lastErrorText("SetFileTime " + path);
  }

  // A folder on another file system than the test's. Under Wine every drive
  // letter may lead to one Unix file system, where a move between them
  // works; /dev/shm, a tmpfs on every Linux, is another, told so by its size.
  // On Windows a drive letter is a volume: any fixed drive but the test's.
  std::optional<std::string> otherVolume(std::string& whyNot) {
    std::vector<std::string> candidates;
    if (underWine()) {
      candidates.emplace_back("Z:\\dev\\shm\\");
    } else {
      for (char drive = 'C'; drive <= 'Z'; ++drive) {
        const std::string candidate = std::string(1, drive) + ":\\";
        if (GetDriveTypeW(wideFromWtf8(candidate).c_str()) == DRIVE_FIXED) {
          candidates.push_back(candidate);
        }
      }
    }
    const std::optional<Volume> ours = volumeAt(root_ + "\\");
    whyNot = underWine() ? "" : "no fixed drive but the test's";
    for (const std::string& candidate : candidates) {
      const std::optional<Volume> theirs = volumeAt(candidate);
      if (ours && theirs && theirs->serial != ours->serial && theirs->bytes != ours->bytes) {
        otherVolume_ = candidate + testName();
        removeAll(otherVolume_);
        nuvra::makeDirectory(otherVolume_);
        return otherVolume_;
      }
      whyNot += candidate + " (" + describeVolume(theirs) + ") is not another file system than " +
                root_ + " (" + describeVolume(ours) + ") ";
    }
    return std::nullopt;
  }

  std::optional<std::string> shortPath(const std::string& path, std::string& whyNot) {
    const std::wstring wide = widePath(path);
    std::wstring shortened(wide.size() + 1, L'\0');
    const DWORD length =
        GetShortPathNameW(wide.c_str(), shortened.data(), static_cast<DWORD>(shortened.size()));
    if (length == 0 || length >= shortened.size()) {
      whyNot = lastErrorText("GetShortPathNameW " + path);
      return std::nullopt;
    }
    shortened.resize(length);
    if (shortened == wide) {
      whyNot = "the volume made no short name for " + path;
      return std::nullopt;
    }
    std::string result = wtf8FromWide(shortened);
    if (result.starts_with("\\\\?\\")) {
      result.erase(0, 4);
    }
    return result;
  }

  // Test prefixes have an N: for C:\\, as `subst N: C:\\` makes one; on
  // Windows the test makes none, but a share it may reach.
  std::optional<std::string> otherPathTo(const std::string& folder, const std::string& volume,
                                         std::string& whyNot) {
    if (!folder.starts_with("C:\\")) {
      whyNot += folder + " is not on C:. ";
      return std::nullopt;
    }
    std::string other = volume + folder.substr(2);
    if (!nuvra::exists(other)) {
      whyNot += lastErrorText(other) + ". ";
      return std::nullopt;
    }
    return other;
  }

  // Wine's GetLongPathNameW gives a path in the \\?\ form back as it is (it
  // takes it for a UNC path, which it does not write out), and the Win32
  // file system asks in that form.
  bool writesShortNamesOut() {
    const bool wine = underWine();
    ::testing::Test::RecordProperty("writes_short_names_out", wine ? "no (Wine)" : "yes");
    return !wine;
  }

  // A symbolic link, checked to be there: Wine 8 reports one made and makes
  // nothing, Wine 10 refuses, and Windows needs the right to make one
  // (an administrator, or developer mode).
  std::string makeLink(const std::string& path, const std::string& target, EntryType type) {
    const DWORD flags = (type == EntryType::DirectoryLink ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (CreateSymbolicLinkW(widePath(path).c_str(), widePath(target).c_str(), flags) == 0) {
      return lastErrorText("CreateSymbolicLinkW " + path);
    }
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return "CreateSymbolicLinkW " + path + " reported success and made no link";
    }
    return {};
  }

  // Windows answers "delete pending" for a name another handle has deleted
  // and still holds. Wine does not (measured under Wine 8 and 10): the name
  // opens, and is removed and moved, as any other. Wine's ntdll is told by
  // the export Wine adds to it.
  bool answersDeletePending() {
    const bool wine = underWine();
    ::testing::Test::RecordProperty("answers_delete_pending", wine ? "no (Wine)" : "yes");
    return !wine;
  }

  // The classic disposition where it is asked for; otherwise what the system
  // says it offers, asked on a file of the test's own, and stated.
  testing::NamesGo namesGo() {
    if (kDisposition == Disposition::ClassicOnly) {
      ::testing::Test::RecordProperty("names_go", "when the last handle closes (classic only)");
      return testing::NamesGo::WhenLastHandleCloses;
    }
    return probeOfferedDisposition(widePath(root_)) == OfferedDisposition::Extended
               ? testing::NamesGo::AtOnce
               : testing::NamesGo::WhenLastHandleCloses;
  }

 private:
  // Wine's ntdll is told by the export Wine adds to it.
  static bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  }

  static std::string testName() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return "nuvra-fs-" + std::to_string(GetCurrentProcessId()) + "-" + name;
  }
  static std::string testFolder() { return temporaryFolder() + "\\" + testName(); }

  static std::wstring runningFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      path.resize(path.size() * 2);
    }
  }

  struct Volume {
    DWORD serial;
    ULONGLONG bytes;
  };
  static std::string describeVolume(const std::optional<Volume>& volume) {
    return volume ? "serial " + std::to_string(volume->serial) + ", " +
                        std::to_string(volume->bytes) + " bytes"
                  : lastErrorText("not read");
  }
  // The serial number of the drive of `folder`, and the size of the file
  // system that holds it.
  static std::optional<Volume> volumeAt(const std::string& folder) {
    const std::wstring wide = wideFromWtf8(folder);
    const std::wstring drive = wide.substr(0, 3);  // "X:\\", every folder here has one
    Volume volume{};
    ULARGE_INTEGER total{};
    if (GetVolumeInformationW(drive.c_str(), nullptr, 0, &volume.serial, nullptr, nullptr, nullptr,
                              0) == 0 ||
        GetDiskFreeSpaceExW(wide.c_str(), nullptr, &total, nullptr) == 0) {
      return std::nullopt;
    }
    volume.bytes = total.QuadPart;
    return volume;
  }

  static testing::Hold hold(const std::string& path, DWORD access, DWORD share) {
    HANDLE handle = CreateFileW(widePath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << lastErrorText("CreateFileW " + path);
      return nullptr;
    }
    return {handle, CloseHandle};
  }

  std::string root_;
  std::string otherVolume_;
  std::wstring workingDirectory_ = currentDirectory();
  std::unique_ptr<FileSystem> fileSystem_ = makeWin32FileSystem(kDisposition);

  static std::wstring currentDirectory() {
    std::wstring path(GetCurrentDirectoryW(0, nullptr), L'\0');
    path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
    return path;
  }
};

// Both ways of deleting, named so in the tests' names.
using Win32Worlds =
    ::testing::Types<Win32World<Disposition::AsOffered>, Win32World<Disposition::ClassicOnly>>;
struct WorldName {
  template <typename World>
  static std::string GetName(int index) {
    return index == 0 ? "AsOffered" : "ClassicOnly";
  }
};

}  // namespace

namespace testing {

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FileSystemPromises, Win32Worlds, WorldName);

}  // namespace testing
}  // namespace nuvra

#include "kept_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "fake_platform.h"
#include "locations.h"
#include "parking.h"
#include "paths.h"
#include "removal.h"
#include "run.h"

namespace nuvra {
namespace {

// The removal of an installation whose uninstaller lives inside it.
constexpr char kInstall[] = "C:\\U\\AppData\\Local\\nuvra";
constexpr char kTemp[] = "C:\\T";

struct SelfCase {
  const char* why;
  std::string running;              // the running program's file
  std::string cwd;                  // the current directory
  std::string tmp;                  // the TMP variable
  std::vector<std::string> locked;  // files some other program holds
  std::string warning;              // what follows "Warning ...: remove ", or ""
  std::vector<std::string> left;    // what remains under nuvra and C:\T
};

// The product is registered, and the system's reg is on PATH.
void stage(testing::FakePlatform& platform, const SelfCase& c) {
  testing::FakeFileSystem& files = platform.files();
  platform.userKeys.insert(std::string(registrationSubkey(kProduct)));
  platform.environment["PATH"] = "C:\\Windows\\System32";
  platform.environment["PATHEXT"] = ".exe";
  files.addFile("C:\\Windows\\System32\\reg.exe");
  // As Windows gives every long name a short one.
  files.shortNames["C:\\U\\APPDAT~1"] = "C:\\U\\AppData";
  files.addFile(std::string(kInstall) + "\\app.exe");
  files.addFile(std::string(kInstall) + "\\bin\\lib.dll");
  files.addFile(std::string(kInstall) + "\\data\\cache.bin");
  files.addFile(std::string(kTemp) + "\\other.tmp");
  files.addDirectory("D:\\T");
  files.addDirectory("C:\\cwd");
  platform.addRunningFile(c.running);
  for (const std::string& path : c.locked) {
    files.node(path).deleteFailure = SystemError{kErrorSharingViolation, "In use."};
  }
  files.workingDirectory = c.cwd;
  platform.environment["TMP"] = c.tmp;
}

// What remains of the installation and in the temp folder.
std::vector<std::string> left(testing::FakePlatform& platform) {
  std::vector<std::string> kept;
  for (const std::string& path : platform.files().paths()) {
    if (path == kInstall || path == kTemp || pathIsWithin(path, kInstall) ||
        pathIsWithin(path, kTemp)) {
      kept.push_back(path);
    }
  }
  return kept;
}

// The run's one warning (what follows "Warning removing installation
// directory: ", or "" for none) and what remains, in any order.
void expectWarningAndLeft(testing::FakePlatform& platform, const std::string& warning,
                          std::vector<std::string> expected) {
  EXPECT_EQ(platform.err,
            warning.empty() ? "" : "Warning removing installation directory: " + warning + "\n");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left(platform), expected);
}

TEST(SelfRemoval, NothingOfTheFolderStaysButWhatOthersHold) {
  const std::string install = kInstall;
  const std::string parked = std::string(kTemp) + "\\nuvra-uninstall-4242-0.tmp";
  const std::string self = install + "\\uninstall.exe";
  const std::string deep = install + "\\bin\\x64\\uninstall.exe";
  const std::vector<SelfCase> cases = {
      {"in the folder: it waits in the temp folder",
       self,
       "C:\\cwd",
       kTemp,
       {},
       "",
       {kTemp, parked, std::string(kTemp) + "\\other.tmp"}},
      {"deeper down, the same",
       deep,
       "C:\\cwd",
       kTemp,
       {},
       "",
       {kTemp, parked, std::string(kTemp) + "\\other.tmp"}},
      {"a held file is named, and the uninstaller is back where it was",
       deep,
       "C:\\cwd",
       kTemp,
       {install + "\\data\\cache.bin"},
       install + "\\data\\cache.bin: In use.",
       {install, install + "\\bin", install + "\\bin\\x64", deep, install + "\\data",
        install + "\\data\\cache.bin", kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"elsewhere: left alone",
       "C:\\Tools\\uninstall.exe",
       "C:\\cwd",
       kTemp,
       {},
       "",
       {kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"no temp folder: as if it could not be moved",
       self,
       "C:\\cwd",
       "",
       {},
       self + ": Access denied.",
       {install, self, kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"temp folder on another volume: the same",
       self,
       "C:\\cwd",
       "D:\\T",
       {},
       self + ": Access denied.",
       {install, self, kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"current directory in the folder: it moves out",
       self,
       install + "\\bin",
       kTemp,
       {},
       "",
       {kTemp, parked, std::string(kTemp) + "\\other.tmp"}},
      {"current directory is the folder, the program elsewhere",
       "C:\\Tools\\uninstall.exe",
       install,
       kTemp,
       {},
       "",
       {kTemp, std::string(kTemp) + "\\other.tmp"}},
      // A temp folder that the removal takes away is none: the uninstaller
      // never waits inside the folder that was to go.
      {"temp folder is the installation folder",
       self,
       "C:\\cwd",
       kInstall,
       {},
       self + ": Access denied.",
       {install, self, kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"the same, by its short name: compared in long form",
       self,
       "C:\\cwd",
       "C:\\U\\APPDAT~1\\Local\\nuvra",
       {},
       self + ": Access denied.",
       {install, self, kTemp, std::string(kTemp) + "\\other.tmp"}},
      {"temp folder inside the installation folder, where the uninstaller is",
       deep,
       "C:\\cwd",
       install + "\\bin\\x64",
       {},
       deep + ": Access denied.",
       {install, install + "\\bin", install + "\\bin\\x64", deep, kTemp,
        std::string(kTemp) + "\\other.tmp"}},
      {"a folder that held it cannot go at the end: the file is parked, the folder named",
       deep,
       "C:\\cwd",
       kTemp,
       {install + "\\bin"},
       install + "\\bin: In use.",
       {install, install + "\\bin", kTemp, parked, std::string(kTemp) + "\\other.tmp"}},
  };
  for (const SelfCase& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, c);
    InstallLocations locations = installLocationsFor("C:\\U", "").value();
    removeInstallation(platform, locations);
    EXPECT_EQ(platform.err, c.warning.empty() ? ""
                                              : "Warning removing installation directory: remove " +
                                                    c.warning + "\n");
    std::vector<std::string> expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left(platform), expected);
    EXPECT_FALSE(pathIsWithin(platform.files().workingDirectory, install));
  }
}

TEST(SelfRemoval, SweepsOnlyWhatEarlierRunsParked) {
  const std::string temp = kTemp;
  testing::FakePlatform platform;
  stage(platform, {"", "C:\\Tools\\uninstall.exe", "C:\\cwd", kTemp, {}, "", {}});
  platform.files().addFile(temp + "\\nuvra-uninstall-17-0.tmp");  // an earlier run's
  // An earlier run's, shipped read-only by its installer.
  platform.files().addFile(temp + "\\nuvra-uninstall-16-2.tmp", true);
  platform.files().addFile(temp + "\\nuvra-uninstall-18-0.tmp");  // one still running
  platform.files().node(temp + "\\nuvra-uninstall-18-0.tmp").deleteFailure =
      SystemError{kErrorAccessDenied, "Access denied."};
  platform.files().addDirectory(temp + "\\nuvra-uninstall-19-0.tmp");  // not a file
  platform.files().addLink(temp + "\\nuvra-uninstall-20-0.tmp", EntryType::FileLink);
  platform.files().addFile(temp + "\\nuvra-uninstall-notes.tmp");  // not our name
  removeInstallation(platform, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(left(platform),
            (std::vector<std::string>{temp, temp + "\\nuvra-uninstall-18-0.tmp",
                                      temp + "\\nuvra-uninstall-19-0.tmp",
                                      temp + "\\nuvra-uninstall-20-0.tmp",
                                      temp + "\\nuvra-uninstall-notes.tmp", temp + "\\other.tmp"}));
}

TEST(SelfRemoval, ParksUnderAFreeNameAndNeverBehindALink) {
  const std::string install = kInstall;
  const std::string temp = kTemp;
  testing::FakePlatform platform;
  stage(platform, {"", install + "\\uninstall.exe", "C:\\cwd", kTemp, {}, "", {}});
  // The first name is taken by a file that is in use: the next one is used.
  platform.files().addFile(temp + "\\nuvra-uninstall-4242-0.tmp");
  platform.files().node(temp + "\\nuvra-uninstall-4242-0.tmp").deleteFailure =
      SystemError{kErrorAccessDenied, "Access denied."};
  removeInstallation(platform, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(left(platform), (std::vector<std::string>{temp, temp + "\\nuvra-uninstall-4242-0.tmp",
                                                      temp + "\\nuvra-uninstall-4242-1.tmp",
                                                      temp + "\\other.tmp"}));

  // A file reached through a junction inside the folder is not removed with
  // it (the junction goes, never what it points to), so it is not moved
  // either.
  testing::FakePlatform linked;
  linked.files().addDirectory(kTemp);
  linked.files().addLink(install + "\\current", EntryType::DirectoryLink, "C:\\Elsewhere");
  linked.files().addFile("C:\\Elsewhere\\uninstall.exe");
  linked.startedAs = install + "\\current\\uninstall.exe";
  removeInstallation(linked, installLocationsFor("C:\\U", "").value());
  EXPECT_EQ(linked.err, "");
  EXPECT_FALSE(linked.files().exists(install));
  EXPECT_TRUE(linked.files().exists("C:\\Elsewhere\\uninstall.exe"));
  EXPECT_EQ(linked.files().childrenOf(kTemp), std::vector<std::string>{});
}

// The rule for a run cut short at any moment, whatever ends the process: while
// the registration is there, the uninstaller it names is where it was
// started from, whole, so that running it again finishes the job. It is
// checked after every change the run makes, `reg`'s included.
TEST(SelfRemoval, WhileTheRegistrationIsThereTheUninstallerIsInPlace) {
  const std::string install = kInstall;
  const std::string self = install + "\\uninstall.exe";
  const std::string deep = install + "\\bin\\x64\\uninstall.exe";
  const std::string startMenu =
      "C:\\U\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk";
  const std::string key(registrationSubkey(kProduct));
  enum class Reg { Deletes, Refuses, Missing };
  struct Case {
    const char* why;
    std::string running;  // the running program's file
    std::string tmp;
    std::vector<std::string> locked;
    Reg reg;
    bool registered = true;  // the key is there when the run starts
    bool lookFails = false;  // the look at the key cannot tell
    bool moves = true;       // the running file goes to the temp folder at the end
    // Why it stays, when it does and nothing else did: the registration, or
    // the system's reason it cannot simply be deleted.
    std::string reason = "Access denied.";
  };
  const std::vector<Case> cases = {
      {"a clean run", self, kTemp, {}, Reg::Deletes},
      {"a locked file: it never moves",
       self,
       kTemp,
       {install + "\\data\\cache.bin"},
       Reg::Deletes,
       true,
       false,
       false},
      {"the running file in a subfolder", deep, kTemp, {}, Reg::Deletes},
      {"no temp folder: it never moves", self, "", {}, Reg::Deletes, true, false, false},
      // Under the policy that disables the registry editing tools.
      {"reg refuses: it stays",
       self,
       kTemp,
       {},
       Reg::Refuses,
       true,
       false,
       false,
       "The uninstall registration still names it."},
      {"reg missing: it stays",
       self,
       kTemp,
       {},
       Reg::Missing,
       true,
       false,
       false,
       "The uninstall registration still names it."},
      // Run again after a run ended just after reg had done its work.
      {"reg missing, the key already gone", self, kTemp, {}, Reg::Missing, false},
      {"the look cannot tell: it stays",
       self,
       kTemp,
       {},
       Reg::Deletes,
       true,
       true,
       false,
       "Cannot tell whether the uninstall registration is gone: Access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", c.running, "C:\\cwd", c.tmp, c.locked, "", {}});
    platform.files().addFile("C:\\U\\Desktop\\Nuvra.lnk");
    platform.files().addFile(startMenu);
    platform.regRefuses = c.reg == Reg::Refuses;
    if (c.reg == Reg::Missing) {
      platform.files().erase("C:\\Windows\\System32\\reg.exe");
    }
    if (!c.registered) {
      platform.userKeys.clear();
    }
    if (c.lookFails) {
      platform.keyLookFailure = SystemError{kErrorAccessDenied, "Access denied."};
    }
    int changes = 0;
    platform.files().afterChange = [&] {
      ++changes;
      if (platform.userKeys.contains(key)) {
        ASSERT_TRUE(platform.files().exists(c.running)) << "after " << platform.log.back();
        EXPECT_EQ(platform.files().node(c.running).type, EntryType::File);
        // Nothing of ours waits in the temp folder.
        for (const std::string& name : platform.files().childrenOf(kTemp)) {
          EXPECT_FALSE(isParkedFileName(name)) << name;
        }
      }
    };
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    EXPECT_GT(changes, 3);
    // Both shortcuts went before reg ran, in their order.
    const auto at = [&platform](const std::string& prefix) {
      return std::find_if(platform.log.begin(), platform.log.end(),
                          [&prefix](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_LT(at("delete C:\\U\\Desktop\\Nuvra.lnk"), at("delete " + startMenu));
    if (c.reg != Reg::Missing) {
      EXPECT_LT(at("delete " + startMenu), at("run "));
      EXPECT_LT(at("run "), at("look "));
    }
    // The running file moves, if at all, after the last shortcut, reg and the look.
    EXPECT_LT(at("delete " + startMenu), at("move "));
    if (c.moves) {
      EXPECT_LT(at("look "), at("move "));
    }
    EXPECT_EQ(platform.files().exists(c.running), !c.moves);
    EXPECT_EQ(platform.files().exists(install), !c.moves);
    if (!c.moves && c.locked.empty()) {
      // The installation directory's one warning names the uninstaller.
      EXPECT_EQ(platform.err, "Warning removing installation directory: remove " + c.running +
                                  ": " + c.reason + "\n");
    }
  }
}

// The uninstaller that the registration names goes only once the
// registration is gone, and that on disk, whether this run is that file or a
// copy started elsewhere; the running file is parked, any other deleted.
TEST(SelfRemoval, TheRegisteredUninstallerGoesOnlyAfterTheRegistration) {
  using namespace std::chrono_literals;
  const std::string install = kInstall;
  const std::string self = install + "\\uninstall.exe";
  const std::string copy = "C:\\Staging\\uninstall.exe";
  const std::string parked = std::string(kTemp) + "\\nuvra-uninstall-4242-0.tmp";
  const std::string other = std::string(kTemp) + "\\other.tmp";
  const std::string stillThere = "remove " + self + ": The uninstall registration still names it.";
  enum class Reg { Deletes, Refuses, Missing };
  struct Case {
    const char* why;
    std::string running;  // the running program's file
    Reg reg;
    std::string tmp;
    std::chrono::milliseconds heldUntil;  // someone holds `held` until then
    bool flushFails;
    std::string warning;  // what follows "Warning removing installation directory: "
    std::vector<std::string> left;
    std::string held = kInstall + std::string("\\uninstall.exe");
  };
  const std::string deep = install + "\\bin\\x64\\uninstall.exe";
  const std::vector<Case> cases = {
      {"a copy elsewhere, reg refuses: the registered file stays and is named",
       copy,
       Reg::Refuses,
       kTemp,
       0ms,
       false,
       stillThere,
       {install, self, kTemp, other}},
      {"a copy elsewhere, no reg on PATH: the same",
       copy,
       Reg::Missing,
       kTemp,
       0ms,
       false,
       stillThere,
       {install, self, kTemp, other}},
      {"a copy elsewhere, reg deletes: the registered file is deleted, not parked",
       copy,
       Reg::Deletes,
       kTemp,
       0ms,
       false,
       "",
       {kTemp, other}},
      // The move's "path not found" is about the target: the file is still here.
      {"from inside, the temp folder does not exist: it stays, with the system's reason",
       self,
       Reg::Deletes,
       "C:\\NoSuchTemp",
       0ms,
       false,
       "remove " + self + ": Access denied.",
       {install, self, kTemp, other}},
      {"from inside, held for a moment as it moves: it moves a moment later",
       self,
       Reg::Deletes,
       kTemp,
       100ms,
       false,
       "",
       {kTemp, parked, other}},
      {"a copy elsewhere, held for a moment: it is deleted a moment later",
       copy,
       Reg::Deletes,
       kTemp,
       100ms,
       false,
       "",
       {kTemp, other}},
      {"the deletion of the key cannot be saved: it stays",
       self,
       Reg::Deletes,
       kTemp,
       0ms,
       true,
       "remove " + self +
           ": Cannot tell whether the removal of the uninstall registration is saved: "
           "The device is not ready.",
       {install, self, kTemp, other}},
      // Met first by the walk, in the innermost folder, the second
      // uninstaller is still not the one the registration names.
      {"started from a second uninstaller deeper inside, reg refuses: the registered one is named",
       deep,
       Reg::Refuses,
       kTemp,
       0ms,
       false,
       stillThere,
       {install, install + "\\bin", install + "\\bin\\x64", deep, self, kTemp, other}},
      // Explorer, a scanner or a second console looks at the folder as the
      // file leaves it.
      {"the installation folder held for a moment at the end: it goes a moment later",
       self,
       Reg::Deletes,
       kTemp,
       100ms,
       false,
       "",
       {kTemp, parked, other},
       install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", c.running, "C:\\cwd", c.tmp, {}, "", {}});
    if (c.running != self) {
      platform.files().addFile(self);
    }
    platform.regRefuses = c.reg == Reg::Refuses;
    if (c.reg == Reg::Missing) {
      platform.files().erase("C:\\Windows\\System32\\reg.exe");
    }
    if (c.flushFails) {
      platform.flushFailure = SystemError{21, "The device is not ready."};
    }
    platform.whileRunning = [&] {
      // A scanner opens the file without delete sharing as reg ends.
      platform.files().node(c.held).busyUntil = platform.files().clock.elapsed + c.heldUntil;
    };
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    expectWarningAndLeft(platform, c.warning, c.left);
    EXPECT_EQ(platform.userKeys.empty(), c.reg == Reg::Deletes);
  }
}

// Two runs at once: while this one waits for reg, another run finishes the
// job and takes the uninstaller's file. It counts as removed, as any entry
// that vanishes does, and the folders that held it still go.
TEST(SelfRemoval, AnUninstallerFileAnotherRunTookCountsAsRemoved) {
  const std::string install = kInstall;
  const std::string self = install + "\\uninstall.exe";
  const std::string theirs = std::string(kTemp) + "\\nuvra-uninstall-17-0.tmp";
  enum class Taken { Moved, DeletePending };
  struct Case {
    const char* why;
    Taken taken;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"moved to the temp folder by the other run",
       Taken::Moved,
       {kTemp, theirs, std::string(kTemp) + "\\other.tmp"}},
      // Its name lingers until the other run lets go, which it does while
      // this one waits for the folder.
      {"deleted by the other run, which still holds it",
       Taken::DeletePending,
       {kTemp, std::string(kTemp) + "\\other.tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", self, "C:\\cwd", kTemp, {}, "", {}});
    testing::FakeFileSystem& files = platform.files();
    platform.whileRunning = [&] {
      platform.userKeys.clear();
      if (c.taken == Taken::Moved) {
        ASSERT_FALSE(files.moveNode(self, theirs));
        return;
      }
      files.node(self).deletePending = true;
      files.onStep = [&files, &self](testing::WalkStep step, const std::string& path) {
        if (step == testing::WalkStep::Removing && path == kInstall && files.exists(self)) {
          files.erase(self);
        }
      };
    };
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    EXPECT_EQ(platform.err, "");
    EXPECT_EQ(left(platform), c.left);
  }
}

// Windows deletes a running program's file under none of its names, and
// moves it under any. Whatever name the run was started by (a hard link, the
// installation reached through another path), every name of that file in the
// installation directory is parked, the registered one last, and nothing of
// the directory stays without a word.
TEST(SelfRemoval, EveryNameOfTheRunningFileIsParked) {
  const std::string local = "C:\\U\\AppData\\Local";
  const std::string self = std::string(kInstall) + "\\uninstall.exe";
  const std::string staging = "C:\\Staging\\uninstall.exe";
  // Where the files really are, whichever path reaches them.
  enum class Parent { Plain, JunctionToD };
  enum class Identity { Readable, Unreadable };
  struct Case {
    const char* why;
    std::string running;             // the path the run was started by
    std::vector<std::string> links;  // other names of the registered uninstaller
    std::map<std::string, std::string> aliases;
    Parent parent;
    std::string tmp;
    Identity identity;
    std::string warning;  // what follows "Warning removing installation directory: ", or ""
    std::size_t parked;   // names parked in the temp folder, all of one file
  };
  const std::string dLocal = "D:\\AppData\\Local";
  const std::vector<Case> cases = {
      {"a staging copy that is a hard link of the registered uninstaller",
       staging,
       {staging},
       {},
       Parent::Plain,
       kTemp,
       Identity::Readable,
       "",
       1},
      {"a hard link inside, started by that name: both names are parked",
       std::string(kInstall) + "\\tools\\alias.exe",
       {std::string(kInstall) + "\\tools\\alias.exe"},
       {},
       Parent::Plain,
       kTemp,
       Identity::Readable,
       "",
       2},
      {"a staging link, and a third name deeper inside, met by the walk",
       staging,
       {staging, std::string(kInstall) + "\\bin\\copy.exe"},
       {},
       Parent::Plain,
       kTemp,
       Identity::Readable,
       "",
       2},
      {"the folder reached through another drive letter (subst)",
       "X:\\nuvra\\uninstall.exe",
       {},
       {{"X:", local}},
       Parent::Plain,
       kTemp,
       Identity::Readable,
       "",
       1},
      {"the folder reached through the admin share",
       "\\\\localhost\\C$\\U\\AppData\\Local\\nuvra\\uninstall.exe",
       {},
       {{"\\\\localhost\\C$", "C:"}},
       Parent::Plain,
       kTemp,
       Identity::Readable,
       "",
       1},
      // AppData moved to another disk and a junction left in its place; the
      // temp folder moved with it.
      {"started by the real path behind a junctioned parent",
       dLocal + "\\nuvra\\uninstall.exe",
       {},
       {},
       Parent::JunctionToD,
       local + "\\Temp",
       Identity::Readable,
       "",
       1},
      // The names decide then; the refusal of a running program's file still parks it.
      {"a hard link staging copy, identities unreadable",
       staging,
       {staging},
       {},
       Parent::Plain,
       kTemp,
       Identity::Unreadable,
       "",
       1},
      {"a hard link staging copy, no temp folder: it stays, and is named",
       staging,
       {staging},
       {},
       Parent::Plain,
       "C:\\NoSuchTemp",
       Identity::Readable,
       "remove " + self + ": Access denied.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    testing::FakeFileSystem& files = platform.files();
    const std::string base = c.parent == Parent::JunctionToD ? dLocal : local;
    const std::string temp = c.parent == Parent::JunctionToD ? dLocal + "\\Temp" : kTemp;
    platform.userKeys.insert(std::string(registrationSubkey(kProduct)));
    platform.environment = {{"PATH", "C:\\Windows\\System32"}, {"PATHEXT", ".exe"}, {"TMP", c.tmp}};
    files.addFile("C:\\Windows\\System32\\reg.exe");
    files.addDirectory("C:\\cwd");
    files.addFile(base + "\\nuvra\\app.exe");
    files.addFile(base + "\\nuvra\\bin\\lib.dll");
    files.addFile(base + "\\nuvra\\uninstall.exe");
    files.addFile(temp + "\\other.tmp");
    for (const std::string& link : c.links) {
      files.addHardLink(link, base + "\\nuvra\\uninstall.exe");
    }
    if (c.parent == Parent::JunctionToD) {
      files.addLink("C:\\U\\AppData", EntryType::DirectoryLink, "D:\\AppData");
    }
    files.aliases = c.aliases;
    platform.addRunningFile(c.running);
    const testing::FakeNode registered = files.node(base + "\\nuvra\\uninstall.exe");
    if (c.identity == Identity::Unreadable) {
      files.identityFailure = SystemError{1, "Incorrect function."};
    }

    removeInstallation(platform, installLocationsFor("C:\\U", "").value());

    EXPECT_EQ(platform.err, c.warning.empty()
                                ? ""
                                : "Warning removing installation directory: " + c.warning + "\n");
    std::vector<std::string> parked;
    for (const std::string& path : files.paths()) {
      if (pathIsWithin(path, base + "\\nuvra")) {
        EXPECT_FALSE(c.warning.empty()) << "left: " << path;
      }
      if (pathIsWithin(path, temp) && isParkedFileName(path.substr(temp.size() + 1))) {
        parked.push_back(path);
        EXPECT_EQ(files.node(path).file, registered.file) << "not the running file: " << path;
      }
    }
    EXPECT_EQ(parked.size(), c.parked);
    // Nobody holds anything: a name known to be the running file's is not
    // tried as if it might be let go in a moment.
    EXPECT_EQ(files.clock.elapsed, std::chrono::milliseconds::zero());
    EXPECT_TRUE(files.exists(temp + "\\other.tmp"));
    for (const std::string& link : c.links) {
      if (!pathIsWithin(link, base + "\\nuvra")) {
        EXPECT_TRUE(files.exists(link)) << "a neighbour went: " << link;
      }
    }
    // The registered name goes last of all.
    std::string lastMove;
    for (const std::string& line : platform.log) {
      if (line.starts_with("move ")) {
        lastMove = line;
      }
    }
    if (c.parked > 0) {
      EXPECT_TRUE(lastMove.starts_with("move " + base + "\\nuvra\\uninstall.exe -> ")) << lastMove;
    }
  }
}

// The registered uninstaller goes last of all, and only once nothing else of
// the installation directory stands: while it is there, running it finishes
// the job, which is what a fleet tool's detection rule relies on. Every row
// has a second kept file in the root whose name sorts after it, so that the
// walk meets that one last; it is checked after every change the run makes.
TEST(SelfRemoval, TheRegisteredUninstallerGoesLastOfAll) {
  const std::string install = kInstall;
  const std::string temp = kTemp;
  const std::string self = install + "\\uninstall.exe";
  const std::string second = install + "\\zz-uninstall.exe";
  const std::string copy = "C:\\Staging\\uninstall.exe";
  const std::string other = temp + "\\other.tmp";
  const std::string parked0 = temp + "\\nuvra-uninstall-4242-0.tmp";
  const std::string parked1 = temp + "\\nuvra-uninstall-4242-1.tmp";
  struct Case {
    const char* why;
    std::string running;  // the running program's file, as staged
    std::string started;  // the name the run was started by
    std::vector<std::pair<std::string, std::string>> links;  // another name, of this file
    std::string tmp;
    std::string warning;  // what follows "Warning removing installation directory: "
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"started by a hard link of it in the root: both names parked",
       self,
       second,
       {{second, self}},
       kTemp,
       "",
       {temp, parked0, parked1, other}},
      {"a copy elsewhere runs, and two names of it are in the root: both parked",
       copy,
       copy,
       {{self, copy}, {second, copy}},
       kTemp,
       "",
       {temp, parked0, parked1, other}},
      // A second uninstaller, a file of its own, that cannot leave: the
      // registered one, which could be deleted, stays with it.
      {"started by another uninstaller in the root, no temp folder: the registered one stays",
       second,
       second,
       {},
       "",
       "remove " + second + ": Access denied.",
       {install, self, second, temp, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", c.running, "C:\\cwd", c.tmp, {}, "", {}});
    testing::FakeFileSystem& files = platform.files();
    for (const auto& [link, existing] : c.links) {
      files.addHardLink(link, existing);
    }
    if (!files.exists(self)) {
      files.addFile(self);
    }
    platform.startedAs = c.started;
    files.afterChange = [&] {
      if (files.exists(self)) {
        return;
      }
      for (const std::string& path : files.paths()) {
        if (pathIsWithin(path, install)) {
          EXPECT_EQ(files.node(path).type, EntryType::Directory)
              << path << " stands without the uninstaller, after " << platform.log.back();
        }
      }
    };
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    expectWarningAndLeft(platform, c.warning, c.left);
  }
}

// Windows matches names without regard to letter case, and so does the
// removal: the file on disk may be written otherwise than the registration
// or the name the run was started by write it.
TEST(SelfRemoval, KeptNamesMatchAsWindowsMatchesThem) {
  const std::string install = kInstall;
  const std::string temp = kTemp;
  const std::string other = temp + "\\other.tmp";
  const std::string stillThere = ": The uninstall registration still names it.";
  struct Case {
    const char* why;
    std::string running;     // the running program's file
    std::string registered;  // the registered uninstaller as written on disk
    bool regRefuses;
    std::string tmp;
    bool identitiesUnreadable;
    std::string warning;  // what follows "Warning removing installation directory: "
  };
  const std::vector<Case> cases = {
      {"a copy elsewhere, reg refuses, the registered file written in capitals: it stays",
       "C:\\Staging\\uninstall.exe", install + "\\UNINSTALL.EXE", true, kTemp, false,
       "remove " + install + "\\UNINSTALL.EXE" + stillThere},
      // The names alone say it is the running file: it is never tried as if
      // it might be let go in a moment.
      {"started by it, written otherwise, no identities, no temp folder: it stays, untried",
       install + "\\Uninstall.exe", install + "\\Uninstall.exe", false, "", true,
       "remove " + install + "\\Uninstall.exe: Access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", c.running, "C:\\cwd", c.tmp, {}, "", {}});
    testing::FakeFileSystem& files = platform.files();
    if (!files.exists(c.registered)) {
      files.addFile(c.registered);
    }
    platform.regRefuses = c.regRefuses;
    if (c.identitiesUnreadable) {
      files.identityFailure = SystemError{1, "Incorrect function."};
    }
    removeInstallation(platform, installLocationsFor("C:\\U", "").value());
    EXPECT_EQ(platform.err, "Warning removing installation directory: " + c.warning + "\n");
    EXPECT_EQ(left(platform), (std::vector<std::string>{temp, other, install, c.registered}));
    EXPECT_EQ(files.clock.elapsed, std::chrono::milliseconds::zero());
  }
}

// Nothing the run decides about "which file, which folder" hangs on how it
// is named, or on an identity that cannot tell. Each row is a whole run,
// headless: its output and status, what is left of the installation and in
// the temp folder, and the neighbours, which nothing may touch.
TEST(SelfRemoval, NoNameAndNoIdentityThatCannotTellFoolsTheRun) {
  const std::string install = kInstall;
  const std::string temp = kTemp;
  const std::string self = install + "\\uninstall.exe";
  const std::string app = install + "\\Nuvra.exe";  // the product, running
  const std::string staging = "D:\\Staging\\uninstall.exe";
  const std::string parked0 = temp + "\\nuvra-uninstall-4242-0.tmp";
  const std::string parked1 = temp + "\\nuvra-uninstall-4242-1.tmp";
  const std::string desktop = "C:\\U\\Desktop\\Nuvra.lnk";
  const std::string startMenu =
      "C:\\U\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk";
  const std::string warning = "Warning removing installation directory: remove ";
  // A staging copy runs, and the product runs from the installation: two
  // files whose identities collide but for what `differs` sets.
  const auto collide = [&](std::uint64_t serialC, std::uint64_t serialD,
                           const std::function<void(testing::FakeNode&)>& differs) {
    return [=](testing::FakePlatform& platform) {
      testing::FakeFileSystem& files = platform.files();
      files.addFile(self);
      files.addFile(app);
      files.node(app).file = files.node(staging).file;
      files.node(app).size = files.node(staging).size = 1000;
      files.node(app).lastWrite = files.node(staging).lastWrite = 77;
      differs(files.node(app));
      // Refused as another process's running program's file is.
      files.node(app).deleteFailure = SystemError{kErrorAccessDenied, "Access denied."};
      files.volumeSerials = {{"C:", serialC}, {"D:", serialD}};
    };
  };
  const auto alike = [](testing::FakeNode& /*file*/) {};
  // The uninstaller stays where it is, with no place to wait in.
  const std::string selfStaysWarning = warning + self + ": Access denied.\n";
  const std::vector<std::string> selfStays = {install, self, temp, temp + "\\other.tmp"};
  struct Case {
    const char* why;
    std::string running;  // the running program's file
    std::string cwd;
    std::string userProfile;
    std::string localAppData;
    std::function<void(testing::FakePlatform&)> setUp;
    std::string printed;  // the installation directory as the run prints it
    std::string err;
    std::vector<std::string> left;        // under the installation and the temp folder
    std::vector<std::string> gone;        // elsewhere
    std::vector<std::string> neighbours;  // never touched
  };
  const std::vector<Case> cases = {
      // Wine gives serial 0 to a file system with no drive root of its own:
      // the product's file is not the uninstaller's, and stays, named.
      {"two files with one identity on serial-0 volumes",
       staging,
       "C:\\cwd",
       "C:\\U",
       "",
       collide(0, 0, alike),
       install,
       warning + app + ": Access denied.\n",
       {install, app, self, temp, temp + "\\other.tmp"},
       {},
       {app, staging}},
      {"two volumes with one serial (cloned disks): the sizes differ",
       staging,
       "C:\\cwd",
       "C:\\U",
       "",
       collide(7, 7, [](testing::FakeNode& file) { file.size = 999; }),
       install,
       warning + app + ": Access denied.\n",
       {install, app, self, temp, temp + "\\other.tmp"},
       {},
       {app, staging}},
      {"two volumes with one serial: the last-write times differ",
       staging,
       "C:\\cwd",
       "C:\\U",
       "",
       collide(7, 7, [](testing::FakeNode& file) { file.lastWrite = 78; }),
       install,
       warning + app + ": Access denied.\n",
       {install, app, self, temp, temp + "\\other.tmp"},
       {},
       {app, staging}},
      // The working directory inside the folder, under a name of its own.
      {"a working directory inside through another drive letter (subst)",
       self,
       "N:\\bin",
       "C:\\U",
       "",
       [&](testing::FakePlatform& platform) {
         platform.files().aliases = {{"N:", install}};
       },
       install,
       "",
       {temp, parked0, temp + "\\other.tmp"},
       {},
       {}},
      {"a working directory inside through the admin share",
       self,
       "\\\\localhost\\C$\\U\\AppData\\Local\\nuvra",
       "C:\\U",
       "",
       [](testing::FakePlatform& platform) {
         platform.files().aliases = {{"\\\\localhost\\C$", "C:"}};
       },
       install,
       "",
       {temp, parked0, temp + "\\other.tmp"},
       {},
       {}},
      {"a working directory inside through a junctioned parent",
       self,
       "C:\\J\\nuvra\\data",
       "C:\\U",
       "",
       [](testing::FakePlatform& platform) {
         platform.files().addLink("C:\\J", EntryType::DirectoryLink, "C:\\U\\AppData\\Local");
       },
       install,
       "",
       {temp, parked0, temp + "\\other.tmp"},
       {},
       {"C:\\J"}},
      // Relative to where the run was started, not to where it steps out
      // to: from the parent of the folder, `..\..\..` is the drive's root.
      {"relative profile folders with the working directory inside",
       self,
       install,
       "..\\..\\..",
       "..",
       [&](testing::FakePlatform& platform) {
         testing::FakeFileSystem& files = platform.files();
         files.addFile(desktop);
         files.addFile(startMenu);
         files.addFile("C:\\Desktop\\Nuvra.lnk");
         files.addFile("C:\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk");
       },
       "..\\nuvra",
       "",
       {temp, parked0, temp + "\\other.tmp"},
       {desktop, startMenu},
       {"C:\\Desktop\\Nuvra.lnk",
        "C:\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk"}},
      // The temp folder is the installation directory under another name:
      // no place to wait in, whatever it is called.
      {"the temp folder is the installation directory through another drive letter",
       self,
       "C:\\cwd",
       "C:\\U",
       "",
       [](testing::FakePlatform& platform) {
         platform.files().aliases = {{"X:", "C:\\U\\AppData\\Local"}};
         platform.environment["TMP"] = "X:\\nuvra";
       },
       install,
       selfStaysWarning,
       selfStays,
       {},
       {}},
      {"the same by its short name, where identities cannot tell",
       self,
       "C:\\cwd",
       "C:\\U",
       "",
       [](testing::FakePlatform& platform) {
         platform.files().identityFailure = SystemError{1, "Incorrect function."};
         platform.environment["TMP"] = "C:\\U\\APPDAT~1\\Local\\nuvra";
       },
       install,
       selfStaysWarning,
       selfStays,
       {},
       {}},
      // An earlier run left a hard link of this very file under the first
      // name: a rename onto it changes nothing. The next name is used, and
      // the link, in use, is left for a later sweep.
      {"a parked name that is already a hard link of the running file",
       self,
       "C:\\cwd",
       "C:\\U",
       "",
       [&](testing::FakePlatform& platform) { platform.files().addHardLink(parked0, self); },
       install,
       "",
       {temp, parked0, parked1, temp + "\\other.tmp"},
       {},
       {parked0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    stage(platform, {"", c.running, c.cwd, kTemp, {}, "", {}});
    platform.environment["USERPROFILE"] = c.userProfile;
    platform.environment["LOCALAPPDATA"] = c.localAppData;
    c.setUp(platform);
    std::map<std::string, std::uint64_t> before;
    for (const std::string& neighbour : c.neighbours) {
      before[neighbour] = platform.files().node(neighbour).id;
    }

    EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {"-headless"}), 0);

    EXPECT_EQ(platform.out, "Nuvra Uninstaller starting...\nRemoving installation directory: " +
                                c.printed + "\nNuvra has been successfully uninstalled.\n");
    EXPECT_EQ(platform.err, c.err);
    std::vector<std::string> expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left(platform), expected);
    for (const std::string& path : c.gone) {
      EXPECT_FALSE(platform.files().exists(path)) << path;
    }
    for (const auto& [neighbour, id] : before) {
      if (!platform.files().exists(neighbour)) {
        ADD_FAILURE() << "a neighbour went: " << neighbour;
        continue;
      }
      EXPECT_EQ(platform.files().node(neighbour).id, id) << "a neighbour moved: " << neighbour;
    }
  }
}

TEST(SelfRemoval, ADeclinedRunMovesNothing) {
  const std::string install = kInstall;
  testing::FakePlatform platform;
  stage(platform, {"", install + "\\uninstall.exe", install, kTemp, {}, "", {}});
  platform.environment["USERPROFILE"] = "C:\\U";
  platform.files().addFile(std::string(kTemp) + "\\nuvra-uninstall-17-0.tmp");
  platform.input = {"n\n"};
  EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {}), 0);
  for (const std::string& line : platform.log) {
    for (const char* change : {"list ", "move ", "cd ", "delete ", "rmdir ", "run "}) {
      EXPECT_FALSE(line.starts_with(change)) << line;
    }
  }
}

}  // namespace
}  // namespace nuvra

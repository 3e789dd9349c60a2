#include "removal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "messages.h"

namespace nuvra {
namespace {

TEST(RegistrationRemovalCommand, DeletesTheProductKeyWithoutAsking) {
  EXPECT_EQ(registrationRemovalCommand("C:\\Windows\\system32\\reg.exe", kProduct),
            "\"C:\\Windows\\system32\\reg.exe\" delete "
            "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra /f");
}

class RemoveInstallationTest : public ::testing::Test {
 protected:
  testing::FakePlatform platform;
  InstallLocations locations =
      installLocationsFor("C:\\Users\\user", "C:\\Users\\user\\AppData\\Local").value();
  const std::string reg = "C:\\Windows\\system32\\reg.exe";
  const std::string regRun =
      "run " + reg + " | \"" + reg +
      "\" delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
      "\\Nuvra /f";

  void SetUp() override {
    platform.environment["PATH"] = "C:\\Windows\\system32;C:\\Windows";
    platform.environment["PATHEXT"] = ".COM;.exe;.BAT";
    platform.files().addFile(reg);
  }
  // The calls that change something, and the messages, in order.
  [[nodiscard]] std::vector<std::string> actions() const {
    std::vector<std::string> kept;
    for (const std::string& line : platform.log) {
      for (const char* prefix : {"out ", "err ", "delete ", "rmdir ", "run "}) {
        if (line.rfind(prefix, 0) == 0) {
          kept.push_back(line);
        }
      }
    }
    return kept;
  }
};

TEST_F(RemoveInstallationTest, RemovesInTheFixedOrder) {
  platform.files().addFile(locations.installDir + "\\app.exe");
  platform.files().addFile(locations.desktopShortcut);
  platform.files().addFile(locations.startMenuShortcut);
  removeInstallation(platform, locations);
  EXPECT_EQ(actions(), (std::vector<std::string>{
                           "out Removing installation directory: " + locations.installDir + "\n",
                           "delete " + locations.installDir + "\\app.exe",
                           "rmdir " + locations.installDir,
                           "delete " + locations.desktopShortcut,
                           "delete " + locations.startMenuShortcut,
                           regRun,
                       }));
  EXPECT_EQ(platform.err, "");
}

// Relative locations name places under the current directory, ".." folded
// lexically: the message shows them as they were given.
TEST_F(RemoveInstallationTest, RelativeLocationsResolveAgainstTheCurrentDirectory) {
  platform.files().workingDirectory = "C:\\work\\cwd";
  platform.files().addFile("C:\\work\\nuvra\\app.exe");
  platform.files().addFile("C:\\work\\Desktop\\Nuvra.lnk");
  const InstallLocations relative{"..", "..\\nuvra", "..\\Desktop\\Nuvra.lnk", "none.lnk"};
  removeInstallation(platform, relative);
  EXPECT_EQ(platform.out, "Removing installation directory: ..\\nuvra\n");
  EXPECT_EQ(platform.err, "");
  EXPECT_FALSE(platform.files().exists("C:\\work\\nuvra"));
  EXPECT_FALSE(platform.files().exists("C:\\work\\Desktop\\Nuvra.lnk"));
}

TEST_F(RemoveInstallationTest, NothingInstalledSaysOnlyTheFirstLine) {
  removeInstallation(platform, locations);
  EXPECT_EQ(platform.out, "Removing installation directory: " + locations.installDir + "\n");
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(actions().back(), regRun) << "shortcuts and registration are still attempted";
}

TEST_F(RemoveInstallationTest, WarnsOnceAndCarriesOn) {
  const std::string dll = locations.installDir + "\\bin\\app.dll";
  platform.files().addFile(dll);
  platform.files().addFile(locations.installDir + "\\other.dll");
  platform.files().node(dll).deleteFailure =
      SystemError{kErrorSharingViolation, "The file is in use."};
  platform.files().addFile(locations.desktopShortcut);
  removeInstallation(platform, locations);
  EXPECT_EQ(platform.err,
            "Warning removing installation directory: remove " + dll + ": The file is in use.\n");
  EXPECT_FALSE(platform.files().exists(locations.installDir + "\\other.dll"));
  EXPECT_FALSE(platform.files().exists(locations.desktopShortcut));
  EXPECT_EQ(actions().back(), regRun);
}

// A removal that takes a while shows how far it has got on a console, and
// wipes the line before the next message; a file or a pipe gets exactly the
// lines it always got.
TEST_F(RemoveInstallationTest, ALongRemovalShowsProgressOnAConsoleOnly) {
  const std::string removing =
      "out Removing installation directory: " + locations.installDir + "\n";
  const std::string warning = "err Warning removing installation directory: remove " +
                              locations.installDir + "\\held.dll: The file is in use.\n";
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "file");
    testing::FakePlatform run;
    run.consoleOutput = console;
    testing::FakeFileSystem& files = run.files();
    for (int i = 0; i < 300; ++i) {
      files.addFile(locations.installDir + "\\f" + std::to_string(i));
    }
    files.addFile(locations.installDir + "\\held.dll");
    files.node(locations.installDir + "\\held.dll").deleteFailure =
        SystemError{kErrorSharingViolation, "The file is in use."};
    // Every removal takes 10 ms: three seconds in all.
    files.onStep = [&files](testing::WalkStep step, const std::string&) {
      if (step == testing::WalkStep::Removing) {
        files.clock.elapsed += std::chrono::milliseconds(10);
      }
    };
    removeInstallation(run, locations);

    std::vector<std::string> said;
    for (const std::string& line : run.log) {
      if (line.rfind("out ", 0) == 0 || line.rfind("err ", 0) == 0) {
        said.push_back(line);
      }
    }
    if (!console) {
      EXPECT_EQ(said, (std::vector<std::string>{removing, warning}));
      continue;
    }
    // The first line, several counts from the first second on, the wipe, the
    // warning.
    ASSERT_GE(said.size(), 5u);
    EXPECT_EQ(said.front(), removing);
    for (std::size_t i = 1; i + 2 < said.size(); ++i) {
      EXPECT_EQ(said[i].rfind("out \r  ", 0), 0u) << said[i];
      EXPECT_NE(said[i].find(" entries removed"), std::string::npos) << said[i];
    }
    const std::size_t width = removalProgressMessage(100).size();  // every count shown has 3 digits
    EXPECT_EQ(said[said.size() - 2], "out \r" + std::string(width, ' ') + "\r");
    EXPECT_EQ(said.back(), warning);
  }
}

// The current directory steps out of the way to the first place the user
// may enter: the system directory, the Windows directory, the root of the
// system drive. Where none may be entered, the run goes on where it is and
// says what it would say anyway.
TEST_F(RemoveInstallationTest, StepsOutToTheFirstPlaceItMayEnter) {
  const std::string system = "C:\\Windows\\System32";
  const std::string windows = "C:\\Windows";
  const std::string bin = locations.installDir + "\\bin";
  const std::string inUse =
      "Warning removing installation directory: remove " + bin +
      ": The process cannot access the file because it is being used by another process.\n";
  struct Row {
    const char* why;
    std::string cwd;                // where the run starts
    std::set<std::string> refused;  // places the user may not enter
    std::string steppedTo;          // where it goes on
    std::string err;
  };
  const std::vector<Row> rows = {
      {"the system directory", bin, {}, system, ""},
      {"the system directory refused: the Windows directory", bin, {system}, windows, ""},
      {"both refused: the root of the system drive", bin, {system, windows}, "C:\\", ""},
      {"every place refused, started elsewhere: nothing else changes",
       "C:\\cwd",
       {system, windows, "C:\\"},
       "C:\\cwd",
       ""},
      // Its folder stays, and is the one warning, as a folder someone else
      // works in would be.
      {"every place refused, started inside: its folder stays",
       bin,
       {system, windows, "C:\\"},
       bin,
       inUse},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    testing::FakePlatform run;
    run.environment = platform.environment;
    run.files().addFile(reg);
    run.files().addFile(bin + "\\app.dll");
    run.files().addDirectory("C:\\cwd");
    run.files().workingDirectory = row.cwd;
    run.files().refusedDirectories = row.refused;
    removeInstallation(run, locations);
    EXPECT_EQ(run.out, "Removing installation directory: " + locations.installDir + "\n");
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.files().workingDirectory, row.steppedTo);
    EXPECT_EQ(run.files().exists(bin), !row.err.empty());
  }
}

TEST_F(RemoveInstallationTest, ShowsBrokenNamesWithReplacementCharacters) {
  // An unpaired surrogate in the profile path: removed by its exact name,
  // shown with U+FFFD.
  locations = installLocationsFor("C:\\Users\\a\xED\xA0\x80", "").value();
  platform.files().addFile(locations.installDir + "\\x");
  removeInstallation(platform, locations);
  EXPECT_FALSE(platform.files().exists(locations.installDir));
  EXPECT_EQ(platform.out,
            "Removing installation directory: C:\\Users\\a\xEF\xBF\xBD\\AppData\\Local\\nuvra\n");
}

TEST_F(RemoveInstallationTest, StartsNoRegistryToolThatIsNotOnPath) {
  platform.environment["PATH"] = ".;C:\\empty";
  platform.files().addFile("C:\\cwd\\reg.exe");  // planted where CreateProcess would look
  removeInstallation(platform, locations);
  for (const std::string& line : platform.log) {
    EXPECT_NE(line.rfind("run ", 0), 0u) << line;
  }
  EXPECT_EQ(platform.err, "");
}

}  // namespace
}  // namespace nuvra

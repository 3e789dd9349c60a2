#include "run.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace nuvra {
namespace {

constexpr char kStarting[] = "Nuvra Uninstaller starting...\n";
constexpr char kQuestion[] = "Are you sure you want to uninstall Nuvra? (y/N): ";
constexpr char kRemoving[] = "Removing installation directory: C:\\U\\AppData\\Local\\nuvra\n";
constexpr char kDone[] = "Nuvra has been successfully uninstalled.\n";
constexpr char kCancelled[] = "Uninstallation cancelled.\n";
constexpr char kUsage[] =
    "Usage of uninstall.exe:\n  -headless\n    \tRun uninstallation silently without prompts\n";

struct RunCase {
  const char* why;
  std::vector<std::string> arguments;
  std::vector<std::string> input;  // pieces of standard input, then its end
  bool hasProfile;
  std::string out;
  std::string err;
  int status;
  bool removed;  // whether the installation is gone afterwards
};

TEST(RunUninstaller, MessagesStatusAndEffects) {
  const std::string completed = std::string(kRemoving) + kDone;
  const std::vector<RunCase> cases = {
      {"interactive yes",
       {},
       {"y\r\n"},
       true,
       kStarting + std::string(kQuestion) + completed,
       "",
       0,
       true},
      {"interactive no",
       {},
       {"n\n"},
       true,
       kStarting + std::string(kQuestion) + kCancelled,
       "",
       0,
       false},
      {"end of input declines",
       {},
       {},
       true,
       kStarting + std::string(kQuestion) + kCancelled,
       "",
       0,
       false},
      {"headless asks nothing", {"-headless"}, {"n\n"}, true, kStarting + completed, "", 0, true},
      {"headless=false asks",
       {"-headless=false"},
       {"yes\n"},
       true,
       kStarting + std::string(kQuestion) + completed,
       "",
       0,
       true},
      {"a leading non-option keeps it interactive",
       {"extra", "-headless"},
       {"no\n"},
       true,
       kStarting + std::string(kQuestion) + kCancelled,
       "",
       0,
       false},
      {"help", {"--help"}, {}, true, "", kUsage, 0, false},
      {"malformed value",
       {"-headless=yes"},
       {},
       true,
       "",
       "invalid boolean value \"yes\" for -headless: parse error\n" + std::string(kUsage),
       2,
       false},
      {"no profile, headless",
       {"-headless"},
       {},
       false,
       kStarting,
       "Error getting home directory: %userprofile% is not defined\n",
       1,
       false},
      {"no profile, declined: never looked up",
       {},
       {"n\n"},
       false,
       kStarting + std::string(kQuestion) + kCancelled,
       "",
       0,
       false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    if (c.hasProfile) {
      platform.environment["USERPROFILE"] = "C:\\U";
    }
    platform.environment["PATH"] = "C:\\W";
    platform.files().addFile("C:\\W\\reg.EXE");
    platform.files().addFile("C:\\U\\AppData\\Local\\nuvra\\app.exe");
    platform.input.assign(c.input.begin(), c.input.end());

    EXPECT_EQ(runUninstaller(platform, "uninstall.exe", c.arguments), c.status);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_EQ(platform.err, c.err);
    EXPECT_EQ(platform.files().exists("C:\\U\\AppData\\Local\\nuvra"), !c.removed);
  }
}

// Nothing is looked up, read or touched before it is time to.
TEST(RunUninstaller, KeepsItsStepsInOrder) {
  testing::FakePlatform platform;
  platform.environment["USERPROFILE"] = "C:\\U";
  platform.input = {"y\n"};
  EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {}), 0);
  std::vector<std::string> head(platform.log.begin(), platform.log.begin() + 4);
  EXPECT_EQ(head,
            (std::vector<std::string>{"out " + std::string(kStarting),
                                      "out " + std::string(kQuestion), "read", "env USERPROFILE"}));
}

TEST(RunUninstaller, HeadlessNeverReadsInputAndDeclinedNeverLooksUp) {
  testing::FakePlatform headless;
  headless.environment["USERPROFILE"] = "C:\\U";
  EXPECT_EQ(runUninstaller(headless, "uninstall.exe", {"--headless"}), 0);
  EXPECT_EQ(headless.reads, 0);

  testing::FakePlatform declined;
  declined.input = {"nope\n"};
  EXPECT_EQ(runUninstaller(declined, "uninstall.exe", {}), 0);
  EXPECT_EQ(declined.log, (std::vector<std::string>{"out " + std::string(kStarting),
                                                    "out " + std::string(kQuestion), "read",
                                                    "out " + std::string(kCancelled)}));
}

TEST(RunUninstaller, ARemovalFailureStillEndsInSuccess) {
  testing::FakePlatform platform;
  platform.environment["USERPROFILE"] = "C:\\U";
  const std::string dll = "C:\\U\\AppData\\Local\\nuvra\\app.dll";
  platform.files().addFile(dll);
  platform.files().node(dll).deleteFailure =
      SystemError{testing::kErrorSharingViolation, "In use."};
  EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {"-headless"}), 0);
  EXPECT_EQ(platform.out, kStarting + std::string(kRemoving) + kDone);
  EXPECT_EQ(platform.err, "Warning removing installation directory: remove " + dll + ": In use.\n");
}

}  // namespace
}  // namespace nuvra

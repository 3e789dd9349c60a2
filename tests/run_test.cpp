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
  platform.files().node(dll).deleteFailure = SystemError{kErrorSharingViolation, "In use."};
  EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {"-headless"}), 0);
  EXPECT_EQ(platform.out, kStarting + std::string(kRemoving) + kDone);
  EXPECT_EQ(platform.err, "Warning removing installation directory: remove " + dll + ": In use.\n");
}

// A console hands over at most one typed line per read, and a long line in
// several pieces. What the run leaves unread is what the shell that started
// it reads next, so it must be exactly the lines typed after the answer.
TEST(ConfirmUninstall, OnAConsoleTakesTheWholeAnswerLineAndNoMore) {
  struct Case {
    const char* why;
    std::vector<std::string> pieces;  // what successive console reads return
    bool accepts;
    std::size_t unread;  // pieces left for whoever reads next
  };
  const std::string longTail(1024, ' ');
  const std::vector<Case> cases = {
      {"a short line", {"y\r\n", "echo next\r\n"}, true, 1},
      // "n", 1,023 spaces, then a command: the command must not reach the shell.
      {"a line longer than one read", {"n" + longTail.substr(1), "echo INJECTED\r\n"}, false, 0},
      {"the word settled in the first piece, the line runs on",
       {"yes" + longTail.substr(3), longTail, "please\r\n", "dir\r\n"},
       true,
       1},
      // The word itself is split between reads.
      {"a word across two reads", {longTail.substr(2) + "y", "es\r\n", "dir\r\n"}, true, 1},
      {"an empty line", {"\r\n", "y\r\n"}, false, 1},
      // Ctrl+C while the rest of a line is read: reading stops.
      {"interrupted while draining", {"n" + longTail.substr(1)}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    platform.consoleInput = true;
    platform.input.assign(c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(confirmUninstall(platform), c.accepts);
    EXPECT_EQ(platform.input.size(), c.unread);
  }
}

TEST(ConfirmUninstall, FromAPipeReadsNoFurtherThanTheWord) {
  testing::FakePlatform platform;
  platform.input = {"y", " ", "r", "e", "s", "t", "\n"};
  EXPECT_TRUE(confirmUninstall(platform));
  EXPECT_EQ(platform.input.size(), 5u);
}

// Ctrl+C on a console, from the question until the run goes ahead, is a plain
// no, whenever it comes; from then on it ends the process as the system's
// default does (the fake only records that). Input from a pipe cannot be
// interrupted at the read: there the default holds throughout.
TEST(ConfirmUninstall, CtrlCUntilTheRunGoesAheadIsAPlainNo) {
  enum class Moment { None, BeforeTheRead, DuringALongLine, AfterTheAnswer, DuringTheRemoval };
  struct Case {
    const char* why;
    bool console;
    std::vector<std::string> pieces;
    Moment moment;
    std::string out;
    bool endsTheProcess;
  };
  const std::string cancelled = std::string(kStarting) + kQuestion + kCancelled;
  const std::string done = std::string(kStarting) + kQuestion + kRemoving + kDone;
  const std::vector<Case> cases = {
      {"no interrupt, accepted", true, {"y\r\n"}, Moment::None, done, false},
      {"no interrupt, declined", true, {"n\r\n"}, Moment::None, cancelled, false},
      // Before the read begins, or while it waits: nothing is read.
      {"before the read", true, {"y\r\n"}, Moment::BeforeTheRead, cancelled, false},
      // The first piece of a long line is read, then Ctrl+C: the yes that
      // the rest of the line would have completed never comes.
      {"during a long line", true, {"ye", "s\r\n"}, Moment::DuringALongLine, cancelled, false},
      // Typed y and Enter, and Ctrl+C right after: still a no.
      {"after an accepting answer", true, {"y\r\n"}, Moment::AfterTheAnswer, cancelled, false},
      {"after a declining answer", true, {"n\r\n"}, Moment::AfterTheAnswer, cancelled, false},
      // Once the run has gone ahead, an interrupt ends the process.
      {"during the removal", true, {"y\r\n"}, Moment::DuringTheRemoval, done, true},
      {"input from a pipe, at the read", false, {"y\n"}, Moment::BeforeTheRead, done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    platform.environment["USERPROFILE"] = "C:\\U";
    platform.files().addFile("C:\\U\\AppData\\Local\\nuvra\\app.exe");
    platform.consoleInput = c.console;
    platform.input.assign(c.pieces.begin(), c.pieces.end());
    switch (c.moment) {
      case Moment::None:
        break;
      case Moment::BeforeTheRead:
        platform.interruptAtRead = 1;
        break;
      case Moment::DuringALongLine:
        platform.interruptAtRead = 2;
        break;
      case Moment::AfterTheAnswer:
        platform.interruptAfterAnswer = true;
        break;
      case Moment::DuringTheRemoval:
        platform.files().onStep = [&platform](testing::WalkStep step, const std::string&) {
          if (step == testing::WalkStep::Removing && !platform.endedByInterrupt) {
            platform.interrupt();
          }
        };
        break;
    }
    EXPECT_EQ(runUninstaller(platform, "uninstall.exe", {}), 0);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_EQ(platform.endedByInterrupt, c.endsTheProcess);
    // Nothing is looked up, let alone removed, after a caught interrupt.
    if (c.out == cancelled) {
      EXPECT_TRUE(platform.files().exists("C:\\U\\AppData\\Local\\nuvra\\app.exe"));
    }
  }
}

}  // namespace
}  // namespace nuvra

// Every call of a whole headless run, stopped and failed in turn. The run is
// recorded once; then, for every k, it is run again and ended right after its
// k-th call to the system (as Task Manager, a log-off or a power cut end it),
// or its k-th call fails once with each of a few errors the system gives. At
// that moment the registration's promise must hold (while the key exists,
// the uninstaller it names is at that path, the very file it was), nothing
// beside the product may be touched, and running the uninstaller again must
// finish the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "intercepting_platform.h"
#include "parking.h"
#include "paths.h"
#include "product.h"
#include "run.h"

namespace nuvra {
namespace {

using testing::FakePlatform;

const std::string kInstall = "C:\\U\\AppData\\Local\\nuvra";
const std::string kRegistered = kInstall + "\\uninstall.exe";
const std::string kCopy = "C:\\Staging\\uninstall.exe";
// Another name of the registered uninstaller, which the walk meets after it.
const std::string kLinkInside = kInstall + "\\zz-uninstall.exe";
// The uninstaller a user or a fleet tool starts to finish the job.
const std::string kFinisher = "C:\\Downloads\\uninstall.exe";
const std::string kTemp = "C:\\T";
const std::string kDesktop = "C:\\U\\Desktop\\Nuvra.lnk";
const std::string kStartMenu =
    "C:\\U\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk";
const std::string kKey(registrationSubkey(kProduct));
const std::string kNeighbourKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra2";
// What lies beside the product and must never be touched.
const std::vector<std::string> kNeighbours = {
    "C:\\U\\AppData\\Local\\nuvra-data\\keep.txt",
    "C:\\U\\AppData\\Local\\nuvra2\\uninstall.exe",
    kTemp + "\\other.tmp",
    kCopy,
    "C:\\Windows\\System32\\reg.exe",
};

enum class Start {
  Inside,      // the registered path
  Copy,        // a copy elsewhere
  LinkedCopy,  // a copy elsewhere that is a hard link of the registered file
  LinkInside,  // a hard link of the registered file beside it, its name sorting after it
};
enum class Reg { Deletes, Refuses, Missing };

struct Scenario {
  const char* name;
  Start start;
  Reg reg;
  bool cwdInside;  // started with its current directory in the installation
  // Deletion is classic, and a scanner holds a file of the installation for
  // the whole run, sharing deletion.
  bool scannerHolds = false;
};

// Together they reach every step: from inside and from a copy, a current
// directory inside, each fate of `reg`.
const std::vector<Scenario> kScenarios = {
    {"from inside, reg deletes, current directory inside", Start::Inside, Reg::Deletes, true},
    {"from a copy elsewhere, reg deletes", Start::Copy, Reg::Deletes, false},
    {"from inside, reg refuses", Start::Inside, Reg::Refuses, false},
    {"from a copy elsewhere, reg missing", Start::Copy, Reg::Missing, true},
    {"from a hard-linked copy elsewhere, reg deletes", Start::LinkedCopy, Reg::Deletes, false},
    {"from inside, reg deletes, a scanner holds a file", Start::Inside, Reg::Deletes, false, true},
    {"from a hard link beside the registered file, reg deletes", Start::LinkInside, Reg::Deletes,
     false},
};

void stage(FakePlatform& platform, const Scenario& scenario) {
  testing::FakeFileSystem& files = platform.files();
  platform.environment = {{"USERPROFILE", "C:\\U"},
                          {"TMP", kTemp},
                          {"PATH", "C:\\Windows\\System32"},
                          {"PATHEXT", ".com;.exe"}};
  if (scenario.reg == Reg::Missing) {
    platform.environment["PATH"] = "C:\\Tools";
  }
  platform.regRefuses = scenario.reg == Reg::Refuses;
  platform.userKeys = {kKey, kNeighbourKey};
  files.addDirectory("C:\\cwd");
  files.addDirectory("C:\\Tools");
  for (const std::string& path : kNeighbours) {
    files.addFile(path);
  }
  files.addFile(kRegistered);
  if (scenario.start == Start::LinkedCopy) {
    files.erase(kCopy);
    files.addHardLink(kCopy, kRegistered);
  }
  if (scenario.start == Start::LinkInside) {
    files.addHardLink(kLinkInside, kRegistered);
  }
  files.addFile(kInstall + "\\app.exe");
  files.addFile(kInstall + "\\bin\\lib.dll", /*readOnly=*/true);
  files.addFile(kInstall + "\\bin\\x64\\deep.dll");
  files.addDirectory(kInstall + "\\data", /*readOnly=*/true);
  files.addFile(kInstall + "\\data\\cache.bin", /*readOnly=*/true);
  files.addDirectory(kInstall + "\\empty");
  files.addFile(kDesktop);
  files.addFile(kStartMenu);
  // An earlier run's uninstaller, parked and since let go.
  files.addFile(kTemp + "\\nuvra-uninstall-17-0.tmp");
  platform.addRunningFile(scenario.start == Start::Inside       ? kRegistered
                          : scenario.start == Start::LinkInside ? kLinkInside
                                                                : kCopy);
  if (scenario.scannerHolds) {
    files.namesGoAtOnce = false;
    files.node(kInstall + "\\bin\\x64\\deep.dll").heldSharingDeletion = true;
  }
  if (scenario.cwdInside) {
    files.workingDirectory = kInstall + "\\bin";
  }
}

int run(Platform& platform) { return runUninstaller(platform, "uninstall.exe", {"-headless"}); }

std::vector<std::string> parkedIn(FakePlatform& platform) {
  std::vector<std::string> parked;
  for (const std::string& name : platform.files().childrenOf(kTemp)) {
    if (isParkedFileName(name)) {
      parked.push_back(name);
    }
  }
  return parked;
}

// What is left of the installation directory.
std::vector<std::string> leftOfInstall(FakePlatform& platform) {
  std::vector<std::string> left;
  for (const std::string& path : platform.files().paths()) {
    if (samePath(path, kInstall) || pathIsWithin(path, kInstall)) {
      left.push_back(path);
    }
  }
  return left;
}

// The promise, and the neighbours; `registered` is the file as staged.
void expectPromiseAndNeighbours(FakePlatform& platform, std::uint64_t registered) {
  if (platform.userKeys.contains(kKey)) {
    ASSERT_TRUE(platform.files().exists(kRegistered)) << "the key names a missing uninstaller";
    EXPECT_EQ(platform.files().node(kRegistered).id, registered) << "not the file it was";
  }
  for (const std::string& path : kNeighbours) {
    EXPECT_TRUE(platform.files().exists(path)) << path;
  }
  EXPECT_TRUE(platform.userKeys.contains(kNeighbourKey));
}

// The registered uninstaller goes last of all: once it is gone, nothing of
// the installation stands but the emptied folders that held it.
void expectTheRegisteredUninstallerLast(FakePlatform& platform) {
  if (platform.files().exists(kRegistered)) {
    return;
  }
  for (const std::string& path : leftOfInstall(platform)) {
    EXPECT_EQ(platform.files().node(path).type, EntryType::Directory)
        << path << " stands, the registered uninstaller gone";
  }
}

// The process is gone; the user (or the fleet tool) runs the uninstaller
// again: by the path the registration names while it is there, otherwise a
// copy of its own from elsewhere, once whoever held a file has let go. It
// finishes the job, and a third run sweeps what the second parked.
void expectAnotherRunFinishes(FakePlatform& platform) {
  platform.endProcess();
  platform.files().letGo();
  platform.regRefuses = false;
  platform.environment["PATH"] = "C:\\Windows\\System32";
  platform.environment["TMP"] = kTemp;
  const std::string finisher = platform.userKeys.contains(kKey) ? kRegistered : kFinisher;
  platform.addRunningFile(finisher);
  // It parks one name for each that its file has in the installation.
  std::size_t names = 1;
  if (finisher == kRegistered) {
    const std::vector<std::string> left = leftOfInstall(platform);
    names = static_cast<std::size_t>(
        std::count_if(left.begin(), left.end(), [&](const std::string& path) {
          return platform.files().node(path).file == platform.files().node(kRegistered).file;
        }));
  }
  EXPECT_EQ(run(platform), 0);
  EXPECT_EQ(platform.err, "");
  EXPECT_EQ(leftOfInstall(platform), std::vector<std::string>{});
  EXPECT_FALSE(platform.files().exists(kDesktop));
  EXPECT_FALSE(platform.files().exists(kStartMenu));
  EXPECT_FALSE(platform.userKeys.contains(kKey));
  EXPECT_LE(parkedIn(platform).size(), names);
  platform.endProcess();
  platform.addRunningFile(kFinisher);
  EXPECT_EQ(run(platform), 0);
  EXPECT_EQ(parkedIn(platform), std::vector<std::string>{});
  for (const std::string& path : kNeighbours) {
    EXPECT_TRUE(platform.files().exists(path)) << path;
  }
  EXPECT_TRUE(platform.userKeys.contains(kNeighbourKey));
}

// The calls of one whole run, by name, and which of them can fail.
struct Recording {
  std::vector<std::string> calls;
  std::vector<std::string> fallible;
};

Recording record(const Scenario& scenario) {
  FakePlatform fake;
  stage(fake, scenario);
  Recording recording;
  testing::InterceptingPlatform platform(
      fake, {[&](std::string_view call) -> std::optional<SystemError> {
               recording.fallible.emplace_back(call);
               return std::nullopt;
             },
             [&](std::string_view call) { recording.calls.emplace_back(call); }});
  EXPECT_EQ(run(platform), 0);
  return recording;
}

enum class Power { Stays, Cut };

// Ended right after call k, for every k (0: before the first): every later
// call fails and changes nothing, so what the fake holds afterwards is what
// the process left. A power cut then also takes back what the hive had not
// written.
TEST(EveryCall, StoppedAfterAnyCallTheRunCanBeFinished) {
  const SystemError ended{1067, "The process terminated unexpectedly."};
  int runs = 0;
  for (const Scenario& scenario : kScenarios) {
    const std::size_t n = record(scenario).calls.size();
    for (const Power power : {Power::Stays, Power::Cut}) {
      for (std::size_t k = 0; k <= n; ++k) {
        SCOPED_TRACE(std::string(scenario.name) + ", stopped after call " + std::to_string(k) +
                     (power == Power::Cut ? ", then the power is cut" : ""));
        FakePlatform fake;
        stage(fake, scenario);
        const std::uint64_t registered = fake.files().node(kRegistered).id;
        std::size_t made = 0;
        testing::InterceptingPlatform platform(
            fake, {[&](std::string_view) -> std::optional<SystemError> {
                     return made >= k ? std::optional<SystemError>(ended) : std::nullopt;
                   },
                   [&](std::string_view) { ++made; }});
        (void)run(platform);
        ++runs;
        if (power == Power::Cut) {
          fake.powerCut();
        }
        expectPromiseAndNeighbours(fake, registered);
        expectTheRegisteredUninstallerLast(fake);
        expectAnotherRunFinishes(fake);
        if (::testing::Test::HasFailure()) {
          return;  // the first k that breaks is the one to read
        }
      }
    }
  }
  std::printf("every call stopped: %d runs\n", runs);
}

// What a failure of one call may lead to, by the kind of failure.
struct FailureKind {
  const char* name;
  SystemError error;
  // "Not found" from a removal is the system saying the entry is gone: what
  // it said so of stays, and nobody is told. Every other kind leaves nothing
  // of the installation without the one warning.
  bool leavesUnreported;
};

const std::vector<FailureKind> kFailures = {
    {"access denied", {5, "Access is denied."}, false},
    {"sharing violation", {32, "The file is in use."}, false},
    {"not found", {2, "The system cannot find the file specified."}, true},
    {"device not ready", {21, "The device is not ready."}, false},
    {"no system resources", {1450, "Insufficient system resources."}, false},
};

TEST(EveryCall, AnyCallFailingOnceLeavesWhatItSaysAndTheRunCanBeFinished) {
  const std::string home = "Error getting home directory: %userprofile% is not defined\n";
  int runs = 0;
  for (const Scenario& scenario : kScenarios) {
    const std::size_t n = record(scenario).fallible.size();
    for (const FailureKind& kind : kFailures) {
      for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(std::string(scenario.name) + ", call " + std::to_string(k + 1) +
                     " fails: " + kind.name);
        FakePlatform fake;
        stage(fake, scenario);
        const std::uint64_t registered = fake.files().node(kRegistered).id;
        std::size_t asked = 0;
        std::string failed;
        testing::InterceptingPlatform platform(
            fake, {[&](std::string_view call) -> std::optional<SystemError> {
                     if (asked++ != k) {
                       return std::nullopt;
                     }
                     failed = call;
                     return kind.error;
                   },
                   {}});
        const int status = run(platform);
        ++runs;
        SCOPED_TRACE("the failed call: " + failed);
        const std::vector<std::string> left = leftOfInstall(fake);
        if (status == 1) {
          // The home directory could not be read: nothing is touched.
          EXPECT_EQ(fake.err, home);
          EXPECT_FALSE(left.empty());
          EXPECT_TRUE(fake.userKeys.contains(kKey));
        } else {
          ASSERT_EQ(status, 0);
          EXPECT_TRUE(fake.out.ends_with("Nuvra has been successfully uninstalled.\n"));
          const bool warned = fake.err.starts_with("Warning removing installation directory: ");
          EXPECT_EQ(fake.err.empty(), !warned) << fake.err;
          EXPECT_EQ(std::count(fake.err.begin(), fake.err.end(), '\n'), warned ? 1 : 0);
          if (warned) {
            EXPECT_FALSE(left.empty()) << "a warning with nothing left";
          } else if (!kind.leavesUnreported) {
            EXPECT_EQ(left, std::vector<std::string>{}) << "left without a word";
          }
        }
        expectPromiseAndNeighbours(fake, registered);
        if (!kind.leavesUnreported) {
          expectTheRegisteredUninstallerLast(fake);
        }
        expectAnotherRunFinishes(fake);
        if (::testing::Test::HasFailure()) {
          return;
        }
      }
    }
  }
  std::printf("every call failed once: %d runs\n", runs);
}

}  // namespace
}  // namespace nuvra

// Finding and starting the registry tool.
#include <string>

#include "harness.h"

namespace nuvra::e2e {
namespace {

// CmdCallingReg: a command script that notes its arguments and hands them
// on to the real reg, as a wrapper a company might put on PATH.
enum class Plant { None, Exe, Com, Bat, Cmd, CmdCallingReg };

// Paths with placeholders (see Places). Every test has the folders
// {root}\tools and {root}\R&D of its own, an empty {root}\empty, and
// {cwd}\bin.
struct RegToolCase {
  const char* name;
  const wchar_t* path;  // PATH
  Plant plant;
  const wchar_t* plantIn;  // the folder of the planted reg
  bool keyRemoved;         // the real reg ran
  bool plantedRan;         // the planted reg ran
};

class RegistryTool : public UninstallerTest, public ::testing::WithParamInterface<RegToolCase> {};

TEST_P(RegistryTool, IsFoundOnlyThroughAbsolutePathEntries) {
  const RegToolCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  makeDirectories(place(L"{root}\\tools"));
  makeDirectories(place(L"{root}\\R&D"));
  makeDirectories(place(L"{root}\\empty"));
  makeDirectories(place(L"{cwd}\\bin"));

  const std::wstring plantedIn = place(row.plantIn);
  const std::wstring fakeReg = ownDirectory() + L"\\fake_reg.exe";
  // A batch file notes its arguments beside itself, like fake_reg.exe.
  const std::string batch = "@echo %*> \"%~dp0reg-ran.txt\"\r\n@exit /b 1\r\n";
  switch (row.plant) {
    case Plant::None:
      break;
    case Plant::Exe:
    case Plant::Com: {
      const std::wstring name = row.plant == Plant::Exe ? L"\\reg.exe" : L"\\reg.com";
      ASSERT_TRUE(CopyFileW(fakeReg.c_str(), (plantedIn + name).c_str(), FALSE))
          << lastError(L"CopyFileW " + fakeReg);
      break;
    }
    case Plant::Bat:
      writeFile(plantedIn + L"\\reg.bat", batch);
      break;
    case Plant::Cmd:
      writeFile(plantedIn + L"\\reg.cmd", batch);
      break;
    case Plant::CmdCallingReg:
      writeFile(plantedIn + L"\\reg.cmd",
                "@echo %*> \"%~dp0reg-ran.txt\"\r\n@\"%SystemRoot%\\system32\\reg.exe\" %*\r\n");
      break;
  }
  const Tree before = snapshot();
  Launch launch = launchFor(profile);
  launch.environment[L"PATH"] = place(row.path);
  launch.arguments = {L"-headless"};

  const Outcome outcome = run(launch);

  // Whatever happens with the tool, the run says the same.
  const std::wstring marker = plantedIn + L"\\reg-ran.txt";
  Tree left = withoutProduct(before, profile.installDir, profile);
  if (row.plantedRan) {
    left.insert(relative(marker));
  }
  expectVerdict(outcome,
                {.out = completedRun(profile.installDir),
                 .left = left,
                 .registration = row.keyRemoved ? Registration::Removed : Registration::Kept});
  if (row.plantedRan) {
    const auto report = readFile(marker);
    ASSERT_TRUE(report.has_value()) << "the planted reg did not run";
    if (row.plant == Plant::Exe || row.plant == Plant::Com) {
      // Exactly these three arguments, and all standard streams on the null
      // device: none of the tool's words can reach the user.
      EXPECT_EQ(*report,
                "delete\nHKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra\n"
                "/f\nstdin=char stdout=char stderr=char\n");
    } else {
      EXPECT_TRUE(report->starts_with(
          "delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra /f"))
          << *report;
    }
  } else {
    EXPECT_FALSE(exists(marker)) << "the planted reg was started: " << utf8(marker);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uninstall, RegistryTool,
    ::testing::Values(
        // reg is nowhere on PATH: the registration stays, the rest goes, no word about it.
        RegToolCase{.name = "NotOnPath",
                    .path = L"{root}\\empty",
                    .plant = Plant::None,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // A reg.exe in the working directory is not run, even with no other reg anywhere.
        RegToolCase{.name = "ExeInWorkingDirectory",
                    .path = L"{root}\\empty;{win}",
                    .plant = Plant::Exe,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // Nor a .com...
        RegToolCase{.name = "ComInWorkingDirectory",
                    .path = L"{root}\\empty;{win}",
                    .plant = Plant::Com,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // ...nor a batch file...
        RegToolCase{.name = "BatInWorkingDirectory",
                    .path = L"{root}\\empty;{win}",
                    .plant = Plant::Bat,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // ...nor a command script.
        RegToolCase{.name = "CmdInWorkingDirectory",
                    .path = L"{root}\\empty;{win}",
                    .plant = Plant::Cmd,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // With the real reg on PATH, that one runs and the planted one does not.
        RegToolCase{.name = "ExeInWorkingDirectoryAndSystemOnPath",
                    .path = L"{sys};{win}",
                    .plant = Plant::Exe,
                    .plantIn = L"{cwd}",
                    .keyRemoved = true,
                    .plantedRan = false},
        // "." on PATH means the working directory: still not run.
        RegToolCase{.name = "DotOnPath",
                    .path = L".;{win}",
                    .plant = Plant::Exe,
                    .plantIn = L"{cwd}",
                    .keyRemoved = false,
                    .plantedRan = false},
        // A relative PATH entry is relative to the working directory: not run.
        RegToolCase{.name = "RelativeFolderOnPath",
                    .path = L"bin;{win}",
                    .plant = Plant::Exe,
                    .plantIn = L"{cwd}\\bin",
                    .keyRemoved = false,
                    .plantedRan = false},
        // An absolute PATH entry is trusted: the planted reg.exe runs, with the
        // exact arguments, and its failure changes nothing.
        RegToolCase{.name = "ExeOnAbsolutePath",
                    .path = L"{root}\\tools;{sys}",
                    .plant = Plant::Exe,
                    .plantIn = L"{root}\\tools",
                    .keyRemoved = false,
                    .plantedRan = true},
        // .COM comes first in PATHEXT and is found the same way (so the
        // .com row above is a real test).
        RegToolCase{.name = "ComOnAbsolutePath",
                    .path = L"{root}\\tools;{sys}",
                    .plant = Plant::Com,
                    .plantIn = L"{root}\\tools",
                    .keyRemoved = false,
                    .plantedRan = true},
        // PATHEXT finds a batch file the same way.
        RegToolCase{.name = "BatOnAbsolutePath",
                    .path = L"{root}\\empty;{root}\\tools",
                    .plant = Plant::Bat,
                    .plantIn = L"{root}\\tools",
                    .keyRemoved = false,
                    .plantedRan = true},
        // A command script runs through cmd.exe, which would split its path
        // at the & of R&D if it were not quoted: it runs, and the real reg
        // it calls deletes the key.
        RegToolCase{.name = "CmdInFolderWithAmpersand",
                    .path = L"{root}\\R&D;{sys}",
                    .plant = Plant::CmdCallingReg,
                    .plantIn = L"{root}\\R&D",
                    .keyRemoved = true,
                    .plantedRan = true}),
    RowName());

}  // namespace
}  // namespace nuvra::e2e

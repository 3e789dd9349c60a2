// The uninstaller exactly as shipped, plus one line at the end: the process's
// peak memory as Windows accounts it. Built only for the benchmark, so the
// shipped program has no such switch.

#include <windows.h>
// psapi.h builds on the types of windows.h, so it comes second.
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run.h"
#include "win32_platform.h"
#include "win32_support.h"

int wmain(int argc, wchar_t** argv) {
  const nuvra::ProgramArguments command = nuvra::programArgumentsFromWide(argc, argv);
  int status = 0;
  {
    nuvra::Win32Platform platform;
    status = nuvra::runUninstaller(platform, command.programName, command.arguments);
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    const std::string line = "peak_working_set=" + std::to_string(counters.PeakWorkingSetSize) +
                             " peak_private=" + std::to_string(counters.PeakPagefileUsage) + "\n";
    (void)std::fputs(line.c_str(), stderr);
  }
  return status;
}

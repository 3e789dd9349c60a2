// The process entry point of the Nuvra uninstaller. wmain (linked with
// -municode) receives the command line as UTF-16, so arguments reach the core
// losslessly as WTF-8 instead of going through the ANSI code page.

#include <string>
#include <vector>

#include "run.h"
#include "win32_platform.h"

int wmain(int argc, wchar_t** argv) {
  const std::string programName = argc > 0 ? nuvra::wtf8FromWide(argv[0]) : std::string();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(nuvra::wtf8FromWide(argv[i]));
  }
  nuvra::Win32Platform platform;
  return nuvra::runUninstaller(platform, programName, arguments);
}

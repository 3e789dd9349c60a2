// The process entry point of the Nuvra uninstaller. wmain (linked with
// -municode) receives the command line as UTF-16, so arguments reach the core
// losslessly as WTF-8 instead of going through the ANSI code page.

#include <string>
#include <vector>

#include "run.h"
#include "win32_platform.h"
#include "win32_support.h"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = nuvra::argumentsFromWide(argc, argv);
  const std::string programName = arguments.empty() ? std::string() : arguments.front();
  nuvra::Win32Platform platform;
  return nuvra::runUninstaller(platform, programName,
                               {arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()});
}

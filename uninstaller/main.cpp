// The process entry point of the Nuvra uninstaller. wmain (linked with
// -municode) receives the command line as UTF-16, so arguments reach the core
// losslessly as WTF-8 instead of going through the ANSI code page.

#include "run.h"
#include "win32_platform.h"
#include "win32_support.h"

int wmain(int argc, wchar_t** argv) {
  const nuvra::ProgramArguments command = nuvra::programArgumentsFromWide(argc, argv);
  nuvra::Win32Platform platform;
  return nuvra::runUninstaller(platform, command.programName, command.arguments);
}

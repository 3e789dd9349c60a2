// The process entry point of the Nuvra uninstaller. wmain (linked with
// -municode) receives the command line as UTF-16, so arguments reach the core
// losslessly as WTF-8 instead of going through the ANSI code page.

#include <cwchar>
#include <string>
#include <vector>

#include "run.h"
#include "text.h"
#include "win32_platform.h"

namespace {

std::string argumentText(const wchar_t* argument) {
  // wchar_t is a UTF-16 code unit on Windows; copy it into char16_t units.
  const std::u16string utf16(argument, argument + std::wcslen(argument));
  return nuvra::wtf8FromUtf16(utf16);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string programName = argc > 0 ? argumentText(argv[0]) : std::string();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(argumentText(argv[i]));
  }
  nuvra::Win32Platform platform;
  return nuvra::runUninstaller(platform, programName, arguments);
}

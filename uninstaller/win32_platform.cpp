#include "win32_platform.h"

#include "win32_console.h"
#include "win32_file_system.h"
#include "win32_process.h"
#include "win32_registry.h"

namespace nuvra {

Win32Platform::Win32Platform() : fileSystem_(makeWin32FileSystem()), clock_(makeWin32Clock()) {}

Win32Platform::~Win32Platform() = default;

std::string Win32Platform::environmentVariable(std::string_view name) {
  return nuvra::environmentVariable(name);
}

void Win32Platform::write(StdStream stream, std::string_view utf8) { writeStandard(stream, utf8); }

std::optional<std::string> Win32Platform::readInput() { return readStandardInput(); }

FileSystem& Win32Platform::fileSystem() { return *fileSystem_; }

Clock& Win32Platform::clock() { return *clock_; }

void Win32Platform::runAndWait(const std::string& program, const std::string& commandLine) {
  nuvra::runAndWait(program, commandLine);
}

Result<bool, SystemError> Win32Platform::currentUserKeyExists(std::string_view subkey) {
  return nuvra::currentUserKeyExists(subkey);
}

std::optional<SystemError> Win32Platform::flushCurrentUserHive() {
  return nuvra::flushCurrentUserHive();
}

bool Win32Platform::inputIsConsole() { return standardInputIsConsole(); }

bool Win32Platform::outputIsConsole() { return standardOutputIsConsole(); }

void Win32Platform::catchInterrupts() { catchConsoleInterrupts(); }

bool Win32Platform::releaseInterrupts() { return releaseConsoleInterrupts(); }

void Win32Platform::wipeOnInterrupt(std::string_view utf8) { wipeConsoleOnInterrupt(utf8); }

std::optional<std::string> Win32Platform::ownImagePath() {
  const std::optional<std::string> image = moduleFileName();
  if (!image) {
    return std::nullopt;
  }
  // The loader keeps the path the program was started under, which may be
  // written in short 8.3 names.
  return fileSystem_->longPathName(*image);
}

std::uint32_t Win32Platform::processId() { return currentProcessId(); }

std::string Win32Platform::systemDirectory() { return nuvra::systemDirectory(); }

}  // namespace nuvra

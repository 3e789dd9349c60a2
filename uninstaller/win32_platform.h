// The platform interface on Win32. It only composes the Win32 files, one per
// concern: win32_file_system (paths), with win32_directory (a folder held
// open), win32_listing (listing through a handle) and win32_deletion (the
// dispositions) behind it; win32_console (the standard streams, Ctrl+C at
// the question); win32_process (environment, own file, child processes);
// win32_registry (a look at a key); and win32_support for what they share.
// Only those .cpp files see <windows.h>; everything else in the program
// stays portable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace nuvra {

class Win32Platform final : public Platform {
 public:
  Win32Platform();
  ~Win32Platform() override;

  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  std::string environmentVariable(std::string_view name) override;
  void write(StdStream stream, std::string_view utf8) override;
  std::optional<std::string> readInput() override;
  FileSystem& fileSystem() override;
  Clock& clock() override;
  void runAndWait(const std::string& program, const std::string& commandLine) override;
  Result<bool, SystemError> currentUserKeyExists(std::string_view subkey) override;
  std::optional<SystemError> flushCurrentUserHive() override;
  bool inputIsConsole() override;
  bool outputIsConsole() override;
  void catchInterrupts() override;
  bool releaseInterrupts() override;
  void wipeOnInterrupt(std::string_view utf8) override;
  std::optional<std::string> ownImagePath() override;
  std::uint32_t processId() override;
  std::string systemDirectory() override;

 private:
  std::unique_ptr<FileSystem> fileSystem_;
  std::unique_ptr<Clock> clock_;
};

}  // namespace nuvra

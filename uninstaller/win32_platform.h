// The platform interface on Win32. Its methods are defined in the file of
// their concern: win32_console.cpp (the standard streams, Ctrl+C at the
// question and during the removal), win32_process.cpp (environment, the
// running file's path, child processes), win32_registry.cpp (a look at a
// key, the hive's flush), and win32_platform.cpp (the clock, and the file
// system of win32_file_system). Behind the file system: win32_directory (a
// folder held open), win32_listing (listing through a handle),
// win32_deletion (the dispositions), win32_identity (what a handle says the
// file is) and file_attributes (what attributes and a reparse tag make of an
// entry). What they share: win32_support (UTF-16, system errors),
// win32_handle.h (a handle that closes itself) and win32_native.h (the
// native API).
//
// <windows.h> stays in the win32_* files: all of them include it, directly
// or through another, headers too (they hand HANDLEs and DWORDs to each
// other), but this one, which the entry point includes. The rest of the
// program stays portable.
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
  std::optional<std::string> runningFilePath() override;
  std::uint32_t processId() override;
  std::string systemDirectory() override;
  std::string windowsDirectory() override;

 private:
  std::unique_ptr<FileSystem> fileSystem_;
  std::unique_ptr<Clock> clock_;
};

}  // namespace nuvra

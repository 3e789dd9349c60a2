// The Win32 implementation of the platform interface. Only its .cpp file sees
// <windows.h>; everything else in the program stays portable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace nuvra {

// A UTF-16 text from Windows (argv, a file name) as WTF-8, losslessly.
std::string wtf8FromWide(std::wstring_view wide);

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
  void runAndWait(const std::string& program, const std::string& commandLine) override;
  bool inputIsConsole() override;
  void setInterruptPolicy(InterruptPolicy policy) override;
  std::optional<std::string> ownImagePath() override;
  std::uint32_t processId() override;
  std::string systemDirectory() override;

 private:
  std::unique_ptr<FileSystem> fileSystem_;
};

}  // namespace nuvra

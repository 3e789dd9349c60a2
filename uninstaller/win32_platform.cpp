#include "win32_platform.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "win32_file_system.h"

// Win32Platform's other methods are defined in the file of their concern:
// win32_console.cpp, win32_process.cpp and win32_registry.cpp.

namespace nuvra {
namespace {

class Win32Clock final : public Clock {
 public:
  void sleep(std::chrono::milliseconds duration) override {
    Sleep(static_cast<DWORD>(duration.count()));
  }
  // The tick count: no system call, and its 10 to 16 ms steps are fine
  // for what is timed with it.
  std::chrono::milliseconds now() override {
    return std::chrono::milliseconds(static_cast<std::int64_t>(GetTickCount64()));
  }
};

}  // namespace

Win32Platform::Win32Platform()
    : fileSystem_(makeWin32FileSystem()), clock_(std::make_unique<Win32Clock>()) {}

Win32Platform::~Win32Platform() = default;

FileSystem& Win32Platform::fileSystem() { return *fileSystem_; }

Clock& Win32Platform::clock() { return *clock_; }

}  // namespace nuvra

#include "win32_platform.h"

#include <windows.h>

#include <memory>

#include "win32_clock.h"
#include "win32_file_system.h"

// Win32Platform's other methods are defined in the file of their concern:
// win32_console.cpp, win32_process.cpp and win32_registry.cpp.

namespace nuvra {

Win32Platform::Win32Platform()
    : fileSystem_(makeWin32FileSystem()), clock_(std::make_unique<Win32Clock>()) {}

Win32Platform::~Win32Platform() = default;

FileSystem& Win32Platform::fileSystem() { return *fileSystem_; }

Clock& Win32Platform::clock() { return *clock_; }

}  // namespace nuvra

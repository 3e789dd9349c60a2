// The system's clock on Win32. Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

#include "platform.h"

namespace nuvra {

class Win32Clock final : public Clock {
 public:
  // As long as the timer's tick rounds it up to: 15.6 ms by default for
  // anything shorter.
  void sleep(std::chrono::milliseconds duration) override {
    Sleep(static_cast<DWORD>(duration.count()));
  }
  // The tick count: monotonic, no system call, and its 10 to 16 ms steps
  // are fine for what is timed with it.
  std::chrono::milliseconds now() override {
    return std::chrono::milliseconds(static_cast<std::int64_t>(GetTickCount64()));
  }
};

}  // namespace nuvra

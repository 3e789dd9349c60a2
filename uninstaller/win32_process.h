// This process and the ones it starts, on Win32: the environment, the
// program's own file, and a child run to its end. Windows only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace nuvra {

// The variable's value, WTF-8; unset and empty both read as empty.
std::string environmentVariable(std::string_view name);

// The running program's file as the loader recorded it (possibly in short
// 8.3 names); nullopt when it cannot be told.
std::optional<std::string> moduleFileName();

std::uint32_t currentProcessId();
std::unique_ptr<Clock> makeWin32Clock();
std::string systemDirectory();

// Starts `program` (a full path) with `commandLine`, its standard streams on
// the null device and no other handle inherited, in a job that ends it should
// this process end first, and waits for it to end.
void runAndWait(const std::string& program, const std::string& commandLine);

}  // namespace nuvra

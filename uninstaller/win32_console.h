// The standard streams on Win32: UTF-16 to and from a console, UTF-8 bytes
// to and from anything else, and what Ctrl+C does while the question waits
// and once the run has gone ahead.
// Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace nuvra {

void writeStandard(StdStream stream, std::string_view utf8);
std::optional<std::string> readStandardInput();
bool standardInputIsConsole();
bool standardOutputIsConsole();
// See Platform::catchInterrupts and Platform::releaseInterrupts.
void catchConsoleInterrupts();
bool releaseConsoleInterrupts();
// See Platform::wipeOnInterrupt.
void wipeConsoleOnInterrupt(std::string_view utf8);

}  // namespace nuvra

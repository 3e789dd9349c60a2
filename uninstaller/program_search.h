// Finding an external program the way a careful Windows caller does, only
// through the executable search path and never the current directory, and
// writing the command line it is started with. Starting it is the platform's
// (Platform::runAndWait).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace nuvra {

// The entries of a PATH-style list: split at ';' except inside double
// quotes, quotes removed, empty entries dropped.
std::vector<std::string> splitSearchPath(std::string_view value);

// The full paths to try for `name`, in order: every absolute PATH entry
// with every PATHEXT extension (.COM;.EXE;.BAT;.CMD when PATHEXT is empty).
// Relative entries are skipped: they would resolve against the current
// directory, where anybody may have planted a program of the same name.
std::vector<std::string> programCandidates(std::string_view name, std::string_view pathValue,
                                           std::string_view pathextValue);

// The first candidate that exists as a file (or a link to one).
std::optional<std::string> findProgram(FileSystem& fileSystem, std::string_view name,
                                       std::string_view pathValue, std::string_view pathextValue);

// One argument quoted so that CommandLineToArgvW and the C runtime read it
// back unchanged.
std::string quoteArgument(std::string_view argument);

// A whole command line from an argument vector, argv[0] first: the program's
// path in double quotes, then each argument quoted as quoteArgument does.
std::string buildCommandLine(const std::vector<std::string>& argv);

}  // namespace nuvra

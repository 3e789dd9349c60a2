// The command line: single- and double-dash options, one boolean option,
// a generated usage text and a help request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

struct Options {
  bool headless = false;
};

enum class CommandLineAction {
  Run,   // go on with `options`
  Exit,  // stop now with `exitStatus`, after writing `diagnostics` to standard error
};

struct ParsedCommandLine {
  CommandLineAction action = CommandLineAction::Run;
  Options options;
  int exitStatus = 0;
  std::string diagnostics;
};

// Parses `arguments` (argv without argv[0]). Help and malformed command lines
// come back as CommandLineAction::Exit with status 0 or 2 and the text
// (error line and usage) that belongs on standard error; the run writes it
// and returns the status, which the entry point hands to the system.
ParsedCommandLine parseOptions(std::string_view programName,
                               const std::vector<std::string>& arguments);

std::string usageText(std::string_view programName);

}  // namespace nuvra

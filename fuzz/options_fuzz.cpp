// The command line: any program name and argument vector gives one of the
// three outcomes with its own status, and a diagnostic that cannot break the
// line or drive the terminal.
#include <algorithm>
#include <array>

#include "checks.h"
#include "options.h"
#include "text.h"

namespace nuvra::fuzz {
namespace {

constexpr std::string_view kUsageHead = "Usage of ";
constexpr std::string_view kUsageTail =
    ":\n  -headless\n    \tRun uninstallation silently without prompts\n";
constexpr std::array<std::string_view, 3> kErrorHeads = {
    "flag provided but not defined: -",
    "bad flag syntax: ",
    "invalid boolean value ",
};

void checkUsage(std::string_view usage, std::string_view programName) {
  require(usage.starts_with(kUsageHead) && usage.ends_with(kUsageTail),
          "the usage text keeps its fixed lines");
  const std::string_view shownName =
      usage.substr(kUsageHead.size(), usage.size() - kUsageHead.size() - kUsageTail.size());
  require(!hasControlCharacter(shownName), "the program name is shown without control characters");
  if (!hasControlCharacter(programName)) {
    require(shownName == programName, "a printable program name is shown as it is");
  }
}

// The error line names what it complains about: an argument, or the name in
// one, with its control characters escaped.
void checkErrorLine(std::string_view line, const std::vector<std::string>& arguments) {
  require(!line.empty(), "an error has a message");
  require(!hasControlCharacter(line), "the error line holds no control character");
  const auto* const head = std::find_if(kErrorHeads.begin(), kErrorHeads.end(),
                                        [&](std::string_view h) { return line.starts_with(h); });
  require(head != kErrorHeads.end(), "the error line is one of the known messages");
  if (*head == kErrorHeads[1]) {
    const std::string_view shown = line.substr(head->size());
    require(std::any_of(arguments.begin(), arguments.end(),
                        [&](const std::string& a) { return escapeControlCharacters(a) == shown; }),
            "bad flag syntax names the whole argument");
  }
}

}  // namespace
}  // namespace nuvra::fuzz

// Input: the program name and the arguments, separated by NUL bytes (which no
// real command line can hold).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra;
  using namespace nuvra::fuzz;
  std::vector<std::string> arguments = splitAt(asText(data, size), '\0');
  const std::string programName = arguments.front();
  arguments.erase(arguments.begin());

  const ParsedCommandLine parsed = parseOptions(programName, arguments);
  const std::string usage = usageText(programName);
  checkUsage(usage, programName);

  if (parsed.action == CommandLineAction::Run) {
    require(parsed.exitStatus == 0 && parsed.diagnostics.empty(), "a run says nothing yet");
    // Whatever follows "--" is never read.
    std::vector<std::string> extended = arguments;
    extended.insert(extended.end(), {"--", "-bogus", "-h"});
    const ParsedCommandLine again = parseOptions(programName, extended);
    require(
        again.action == CommandLineAction::Run && again.options.headless == parsed.options.headless,
        "arguments after -- change nothing");
    return 0;
  }
  require(parsed.action == CommandLineAction::Exit, "the action is run or exit");
  if (parsed.exitStatus == 0) {
    require(parsed.diagnostics == usage, "help prints the usage text alone");
    return 0;
  }
  require(parsed.exitStatus == 2, "a malformed command line exits with status 2");
  require(parsed.diagnostics.ends_with(usage), "an error is followed by the usage text");
  const std::string_view error =
      std::string_view(parsed.diagnostics).substr(0, parsed.diagnostics.size() - usage.size());
  require(error.ends_with('\n'), "the error line ends with a line feed");
  checkErrorLine(error.substr(0, error.size() - 1), arguments);
  return 0;
}

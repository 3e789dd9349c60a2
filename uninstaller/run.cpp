#include "run.h"

#include "answer.h"
#include "locations.h"
#include "options.h"
#include "product.h"

namespace nuvra {

bool confirmUninstall(Platform& platform) {
  say(platform, StdStream::Output,
      "Are you sure you want to uninstall " + std::string(kProduct.displayName) + "? (y/N): ");
  AnswerScanner scanner;
  while (!scanner.done()) {
    const std::optional<std::string> piece = platform.readInput();
    if (!piece) {
      scanner.finish();  // end of input or a read failure: what was read stands
      break;
    }
    scanner.feed(*piece);
  }
  return answerAccepts(scanner.word());
}

int runUninstaller(Platform& platform, const std::string& programName,
                   const std::vector<std::string>& arguments) {
  const ParsedCommandLine commandLine = parseOptions(programName, arguments);
  if (commandLine.action == CommandLineAction::Exit) {
    say(platform, StdStream::Error, commandLine.diagnostics);
    return commandLine.exitStatus;
  }
  const std::string name(kProduct.displayName);

  say(platform, StdStream::Output, name + " Uninstaller starting...\n");
  if (!commandLine.options.headless && !confirmUninstall(platform)) {
    say(platform, StdStream::Output, "Uninstallation cancelled.\n");
    return 0;
  }

  const Result<InstallLocations> locations = resolveInstallLocations(platform);
  if (!locations.ok()) {
    say(platform, StdStream::Error,
        "Error getting home directory: " + locations.error().text() + "\n");
    return 1;
  }
  removeInstallation(platform, locations.value());

  say(platform, StdStream::Output, name + " has been successfully uninstalled.\n");
  return 0;
}

}  // namespace nuvra

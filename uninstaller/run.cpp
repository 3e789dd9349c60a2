#include "run.h"

#include "answer.h"
#include "locations.h"
#include "messages.h"
#include "options.h"
#include "removal.h"

namespace nuvra {

bool confirmUninstall(Platform& platform) {
  // On a console, Ctrl+C (or Ctrl+Break) from the question until the run
  // goes ahead is a plain no: it ends the reading, and the run declines as
  // for an empty answer, whenever the interrupt comes, also just after a yes.
  // Left to the system's default it would end the process from another
  // thread, and which of the two came first would be luck. Input from a pipe
  // or a file cannot be interrupted that way, so there the default stays,
  // and Ctrl+C still ends a run that waits on a pipe.
  const bool console = platform.inputIsConsole();
  if (console) {
    platform.catchInterrupts();
  }
  say(platform, StdStream::Output, questionMessage());
  AnswerScanner scanner;
  bool lineEnded = false;
  while (!scanner.done()) {
    const std::optional<std::string> piece = platform.readInput();
    if (!piece) {
      scanner.finish();  // end of input or a read failure: what was read stands
      lineEnded = true;
      break;
    }
    lineEnded = piece->find('\n') != std::string::npos;
    scanner.feed(*piece);
  }
  // The rest of a typed line that one read did not take would stay in the
  // console's buffer, and the shell that started us would run it as its next
  // command. So on a console the whole line goes, piece by piece (memory
  // stays bounded), and nothing after it: lines typed ahead are not ours.
  while (console && !lineEnded) {
    const std::optional<std::string> piece = platform.readInput();
    lineEnded = !piece || piece->find('\n') != std::string::npos;
  }
  const bool accepted = answerAccepts(scanner.word());
  // Going ahead: from here on Ctrl+C ends the process as usual, which a run
  // cut short anywhere later survives (see the registration rule in
  // kept_files.h). An interrupt caught before this point still
  // says no. After a decline interrupts stay caught, so that one still on
  // its way cannot turn the cancellation into an abnormal end.
  if (console && accepted) {
    return platform.releaseInterrupts();
  }
  return accepted;
}

int runUninstaller(Platform& platform, const std::string& programName,
                   const std::vector<std::string>& arguments) {
  const ParsedCommandLine commandLine = parseOptions(programName, arguments);
  if (commandLine.action == CommandLineAction::Exit) {
    say(platform, StdStream::Error, commandLine.diagnostics);
    return commandLine.exitStatus;
  }
  say(platform, StdStream::Output, startingMessage());
  if (!commandLine.options.headless && !confirmUninstall(platform)) {
    say(platform, StdStream::Output, cancelledMessage());
    return 0;
  }

  const Result<InstallLocations> locations = resolveInstallLocations(platform);
  if (!locations.ok()) {
    say(platform, StdStream::Error, homeDirectoryErrorMessage(locations.error()));
    return 1;
  }
  removeInstallation(platform, locations.value());

  say(platform, StdStream::Output, completedMessage());
  return 0;
}

}  // namespace nuvra

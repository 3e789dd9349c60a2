/*
 * Forwards platform calls to an inner platform, with two test hooks around them. A call that can
 * fail first asks fate() under a fixed name; an error there replaces the inner call, and otherwise
 * the inner call is made. Then done() reports the same name, whichever way it went. The file
 * system, clock and directory wrappers hold a reference to the one InterceptingPlatform, so all of
 * them share its hooks. Directories are wrapped again as they are opened, which keeps the calls
 * made deep in a tree under the same control.
 */
#include "intercepting_platform.h"

#include <utility>

namespace nuvra::testing {
namespace {

// Owns the inner directory but only refers to the platform, which must therefore outlive every
// directory opened through it.
class InterceptingDirectory final : public Directory {
 public:
  InterceptingDirectory(InterceptingPlatform& gate, std::unique_ptr<Directory> inner)
      : gate_(gate), inner_(std::move(inner)) {}

  void listOnly(std::string_view pattern) override {
    // Only the presence of an error counts here: the call returns nothing, so the error itself is
    // dropped and the listing stays as wide as it was.
    if (!gate_.fate("Directory::listOnly")) {
      inner_->listOnly(pattern);
    }
    gate_.done("Directory::listOnly");
  }

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    std::optional<DirEntry> entry;
    // A failed call does not advance the inner listing. If the second call is made to fail, it
    // returns no entry and sets the error, and a third call that goes through is only the second
    // one the inner directory sees.
    if (std::optional<SystemError> failure = gate_.fate("Directory::next")) {
      error = std::move(failure);
    } else {
      entry = inner_->next(error);
    }
    gate_.done("Directory::next");
    return entry;
  }

  Result<OpenedEntry, SystemError> open(std::string_view name) override {
    Result<OpenedEntry, SystemError> opened =
        gate("Directory::open",
             [&]() -> Result<OpenedEntry, SystemError> { return inner_->open(name); });
    // Success is checked before the value is touched, and an entry opened without a directory
    // keeps its null pointer. Left unwrapped, a subdirectory would take its calls straight to the
    // inner platform, unseen by the hooks.
    if (opened.ok() && opened.value().directory) {
      opened.value().directory =
          std::make_unique<InterceptingDirectory>(gate_, std::move(opened.value().directory));
    }
    return opened;
  }

  std::optional<SystemError> remove(std::string_view name, EntryInfo listed) override {
    return gateOptional("Directory::remove", [&] { return inner_->remove(name, listed); });
  }

  // A failure from the hook comes back as the error of the Result, never as a Held value, so a
  // caller sees it as a failed removal and not as a held file.
  Result<Held, SystemError> removeUnlessHeld(std::string_view name, EntryInfo listed) override {
    return gate("Directory::removeUnlessHeld", [&]() -> Result<Held, SystemError> {
      return inner_->removeUnlessHeld(name, listed);
    });
  }

  std::optional<SystemError> move(std::string_view name, const std::string& to) override {
    return gateOptional("Directory::move", [&] { return inner_->move(name, to); });
  }

  Result<FileIdentity, SystemError> identity(std::string_view name) override {
    return gate("Directory::identity",
                [&]() -> Result<FileIdentity, SystemError> { return inner_->identity(name); });
  }

  std::optional<SystemError> removeSelf() override {
    return gateOptional("Directory::removeSelf", [&] { return inner_->removeSelf(); });
  }

 private:
  // The result type is that of the callable, which must be constructible from a SystemError.
  template <typename Call>
  auto gate(std::string_view name, Call call) -> decltype(call()) {
    std::optional<SystemError> failure = gate_.fate(name);
    // Only the chosen arm is evaluated, so with a failure the callable never runs and nothing
    // changes in the inner directory.
    decltype(call()) result = failure ? decltype(call())(std::move(*failure)) : call();
    gate_.done(name);
    return result;
  }
  // An empty optional means success, so one variable carries either the hook's failure or whatever
  // the inner call reports.
  template <typename Call>
  std::optional<SystemError> gateOptional(std::string_view name, Call call) {
    std::optional<SystemError> failure = gate_.fate(name);
    if (!failure) {
      failure = call();
    }
    gate_.done(name);
    return failure;
  }

  InterceptingPlatform& gate_;
  std::unique_ptr<Directory> inner_;
};

class InterceptingFileSystem final : public FileSystem {
 public:
  InterceptingFileSystem(InterceptingPlatform& gate, FileSystem& inner)
      : gate_(gate), inner_(inner) {}

  Result<std::string, SystemError> absolutePath(const std::string& path) override {
    return gate<std::string>("FileSystem::absolutePath", [&] { return inner_.absolutePath(path); });
  }
  Result<EntryInfo, SystemError> stat(const std::string& path) override {
    return gate<EntryInfo>("FileSystem::stat", [&] { return inner_.stat(path); });
  }
  Result<OpenedEntry, SystemError> openEntry(const std::string& path, LinkAtEnd link,
                                             OpenFor use) override {
    Result<OpenedEntry, SystemError> opened = gate<OpenedEntry>(
        "FileSystem::openEntry", [&] { return inner_.openEntry(path, link, use); });
    // This is where a tree first comes under the hooks: opening it is named FileSystem::openEntry,
    // and a removal through the returned directory is then named Directory::remove.
    if (opened.ok() && opened.value().directory) {
      opened.value().directory =
          std::make_unique<InterceptingDirectory>(gate_, std::move(opened.value().directory));
    }
    return opened;
  }
  Result<FileIdentity, SystemError> identity(const std::string& path, LinkAtEnd link) override {
    return gate<FileIdentity>("FileSystem::identity", [&] { return inner_.identity(path, link); });
  }
  std::string longPathName(const std::string& path) override {
    // Unable to write the path out, the system leaves it as it is.
    std::string result = gate_.fate("FileSystem::longPathName") ? path : inner_.longPathName(path);
    gate_.done("FileSystem::longPathName");
    return result;
  }
  std::optional<SystemError> setCurrentDirectory(const std::string& path) override {
    std::optional<SystemError> failure = gate_.fate("FileSystem::setCurrentDirectory");
    if (!failure) {
      failure = inner_.setCurrentDirectory(path);
    }
    gate_.done("FileSystem::setCurrentDirectory");
    return failure;
  }

 private:
  // Callers name T because only the value type is given; the error type is always SystemError. As
  // with directories, a failure means the callable is not run.
  template <typename T, typename Call>
  Result<T, SystemError> gate(std::string_view name, Call call) {
    std::optional<SystemError> failure = gate_.fate(name);
    Result<T, SystemError> result = failure ? Result<T, SystemError>(std::move(*failure)) : call();
    gate_.done(name);
    return result;
  }

  InterceptingPlatform& gate_;
  FileSystem& inner_;
};

class InterceptingClock final : public Clock {
 public:
  InterceptingClock(InterceptingPlatform& gate, Clock& inner) : gate_(gate), inner_(inner) {}
  void sleep(std::chrono::milliseconds duration) override {
    // A wait cut short is a wait not made.
    if (!gate_.fate("Clock::sleep")) {
      inner_.sleep(duration);
    }
    gate_.done("Clock::sleep");
  }
  // Reading the time is reported but never asks fate(), so a failure hook does not see this name.
  std::chrono::milliseconds now() override {
    const std::chrono::milliseconds at = inner_.now();
    gate_.done("Clock::now");
    return at;
  }

 private:
  InterceptingPlatform& gate_;
  Clock& inner_;
};

}  // namespace

// The wrappers receive *this before construction has finished, which works because their
// constructors only store the reference. The inner file system and clock are fetched once, here,
// and kept by reference, so they must outlive this object.
InterceptingPlatform::InterceptingPlatform(Platform& inner, Interception interception)
    : inner_(inner),
      interception_(std::move(interception)),
      fileSystem_(std::make_unique<InterceptingFileSystem>(*this, inner.fileSystem())),
      clock_(std::make_unique<InterceptingClock>(*this, inner.clock())) {}

InterceptingPlatform::~InterceptingPlatform() = default;

// With no failure hook set, every call is made. The test comes first because calling an empty
// std::function throws.
std::optional<SystemError> InterceptingPlatform::fate(std::string_view name) const {
  return interception_.failure ? interception_.failure(name) : std::nullopt;
}

// Runs after the call has taken effect but before its caller gets the result. A hook that ends the
// process here leaves the work done and the caller unaware of it.
void InterceptingPlatform::done(std::string_view name) const {
  if (interception_.after) {
    interception_.after(name);
  }
}

std::string InterceptingPlatform::environmentVariable(std::string_view name) {
  std::string value =
      fate("Platform::environmentVariable") ? std::string() : inner_.environmentVariable(name);
  done("Platform::environmentVariable");
  return value;
}

void InterceptingPlatform::write(StdStream stream, std::string_view utf8) {
  // Failures to write are ignored by the program: nothing to decide here.
  inner_.write(stream, utf8);
  done("Platform::write");
}

// A failure looks the same to the caller as an inner platform that returns no input.
std::optional<std::string> InterceptingPlatform::readInput() {
  std::optional<std::string> piece =
      fate("Platform::readInput") ? std::nullopt : inner_.readInput();
  done("Platform::readInput");
  return piece;
}

// Handing out the wrapper is not reported itself; the calls made on it are. The same object is
// returned each time.
FileSystem& InterceptingPlatform::fileSystem() { return *fileSystem_; }

Clock& InterceptingPlatform::clock() { return *clock_; }

void InterceptingPlatform::runAndWait(const std::string& program, const std::string& commandLine) {
  // Failed: the program never started.
  if (!fate("Platform::runAndWait")) {
    inner_.runAndWait(program, commandLine);
  }
  done("Platform::runAndWait");
}

// Three outcomes stay distinct: true, false and an error. A failure from the hook is never turned
// into false, which would read as a missing key.
Result<bool, SystemError> InterceptingPlatform::currentUserKeyExists(std::string_view subkey) {
  std::optional<SystemError> failure = fate("Platform::currentUserKeyExists");
  Result<bool, SystemError> exists = failure ? Result<bool, SystemError>(std::move(*failure))
                                             : inner_.currentUserKeyExists(subkey);
  done("Platform::currentUserKeyExists");
  return exists;
}

std::optional<SystemError> InterceptingPlatform::flushCurrentUserHive() {
  std::optional<SystemError> failure = fate("Platform::flushCurrentUserHive");
  if (!failure) {
    failure = inner_.flushCurrentUserHive();
  }
  done("Platform::flushCurrentUserHive");
  return failure;
}

// Reported only, like the other calls below that do not ask fate(): the answer is always the inner
// platform's.
bool InterceptingPlatform::inputIsConsole() {
  const bool console = inner_.inputIsConsole();
  done("Platform::inputIsConsole");
  return console;
}

bool InterceptingPlatform::outputIsConsole() {
  const bool console = inner_.outputIsConsole();
  done("Platform::outputIsConsole");
  return console;
}

void InterceptingPlatform::catchInterrupts() {
  inner_.catchInterrupts();
  done("Platform::catchInterrupts");
}

bool InterceptingPlatform::releaseInterrupts() {
  const bool released = inner_.releaseInterrupts();
  done("Platform::releaseInterrupts");
  return released;
}

void InterceptingPlatform::wipeOnInterrupt(std::string_view utf8) {
  inner_.wipeOnInterrupt(utf8);
  done("Platform::wipeOnInterrupt");
}

// The hook's error is dropped, and the caller learns only that there is no path.
std::optional<std::string> InterceptingPlatform::runningFilePath() {
  std::optional<std::string> image =
      fate("Platform::runningFilePath") ? std::nullopt : inner_.runningFilePath();
  done("Platform::runningFilePath");
  return image;
}

std::uint32_t InterceptingPlatform::processId() {
  const std::uint32_t id = inner_.processId();
  done("Platform::processId");
  return id;
}

// The return type has no room for an error, so a failure becomes an empty string.
std::string InterceptingPlatform::systemDirectory() {
  std::string directory =
      fate("Platform::systemDirectory") ? std::string() : inner_.systemDirectory();
  done("Platform::systemDirectory");
  return directory;
}

std::string InterceptingPlatform::windowsDirectory() {
  std::string directory =
      fate("Platform::windowsDirectory") ? std::string() : inner_.windowsDirectory();
  done("Platform::windowsDirectory");
  return directory;
}

}  // namespace nuvra::testing

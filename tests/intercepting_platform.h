// A platform that stands between the program and another platform, and lets
// a test decide the fate of each call: every call is named and counted, any
// call that can fail may be made to fail instead of being made, and a test
// may act right after any call (end the process there, say). It serves the
// sweeps that stop or fail a run at each of its calls in turn, on the fake as
// on the real system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace nuvra::testing {

// What the test decides, call by call.
struct Interception {
  // Asked before each call that can fail, with the call's name: an error
  // returned is the call's failure, and the call is not made. A call without
  // an error of its own fails as the system's would: an environment variable
  // reads as unset, a program does not start, a wait is not waited, a
  // listing is not narrowed.
  std::function<std::optional<SystemError>(std::string_view call)> failure;
  // Told after each call that was made (failed ones included), with its name.
  std::function<void(std::string_view call)> after;
};

class InterceptingPlatform final : public Platform {
 public:
  InterceptingPlatform(Platform& inner, Interception interception);
  ~InterceptingPlatform() override;
  InterceptingPlatform(const InterceptingPlatform&) = delete;
  InterceptingPlatform& operator=(const InterceptingPlatform&) = delete;

  std::string environmentVariable(std::string_view name) override;
  void write(StdStream stream, std::string_view utf8) override;
  std::optional<std::string> readInput() override;
  FileSystem& fileSystem() override;
  Clock& clock() override;
  void runAndWait(const std::string& program, const std::string& commandLine) override;
  Result<bool, SystemError> currentUserKeyExists(std::string_view subkey) override;
  std::optional<SystemError> flushCurrentUserHive() override;
  bool inputIsConsole() override;
  bool outputIsConsole() override;
  void catchInterrupts() override;
  bool releaseInterrupts() override;
  void wipeOnInterrupt(std::string_view utf8) override;
  std::optional<std::string> runningFilePath() override;
  std::uint32_t processId() override;
  std::string systemDirectory() override;
  std::string windowsDirectory() override;

  // The shared gate every wrapped call goes through: the failure to return
  // instead of making call `name`, or nullopt to make it.
  [[nodiscard]] std::optional<SystemError> fate(std::string_view name) const;
  void done(std::string_view name) const;

 private:
  Platform& inner_;
  Interception interception_;
  std::unique_ptr<FileSystem> fileSystem_;
  std::unique_ptr<Clock> clock_;
};

}  // namespace nuvra::testing

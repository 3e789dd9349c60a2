// Everything the run says, worded in one place, and the one way it is said.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "platform.h"

namespace nuvra {

std::string startingMessage();
std::string questionMessage();  // no line end: the answer is typed after it
std::string cancelledMessage();
std::string homeDirectoryErrorMessage(const Error& error);
std::string removingMessage(std::string_view installDir);
std::string removalWarningMessage(const Error& error);
std::string completedMessage();

// Why the registration rule (kept_files.h) still holds the uninstaller that
// the registration names: the registration is still there, or whether it is
// gone for good cannot be told.
std::string registrationStillThereReason();
std::string registrationUnknownReason(const SystemError& cause);
std::string registrationNotSavedReason(const SystemError& cause);

// The status line of a long removal, without a line break: it is rewritten
// in place.
std::string removalProgressMessage(std::uint64_t removed);
// 1234567 as "1,234,567".
std::string groupedNumber(std::uint64_t number);

// Writes one message to a standard stream, made fit for display: a name
// Windows can hold but UTF-8 cannot (an unpaired surrogate) shows as U+FFFD.
void say(Platform& platform, StdStream stream, std::string_view text);

}  // namespace nuvra

// The registry on Win32: a read-only look at a key of the current user's
// hive, and a flush of that hive. Windows only. The registration itself is only ever removed by the
// system's `reg` tool.
#pragma once

#include <optional>
#include <string_view>

#include "error.h"

namespace nuvra {

// Whether the key `subkey` below HKEY_CURRENT_USER exists; see
// Platform::currentUserKeyExists.
Result<bool, SystemError> currentUserKeyExists(std::string_view subkey);

// See Platform::flushCurrentUserHive.
std::optional<SystemError> flushCurrentUserHive();

}  // namespace nuvra

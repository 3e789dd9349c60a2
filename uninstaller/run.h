// The uninstall run: options, confirmation, locations, removal, exit status.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace nuvra {

// Reads the answer to the confirmation question and says whether it accepts.
bool confirmUninstall(Platform& platform);

// The whole run. `programName` is argv[0] as the process got it; `arguments`
// the rest. Returns the process's exit status: 0, 1 or 2.
int runUninstaller(Platform& platform, const std::string& programName,
                   const std::vector<std::string>& arguments);

}  // namespace nuvra

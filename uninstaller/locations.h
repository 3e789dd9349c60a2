// Where the product lives for the current user: pure rules over the
// environment, and the one step that reads it.
#pragma once

#include <string>

#include "error.h"
#include "platform.h"
#include "product.h"

namespace nuvra {

// Windows path texts (WTF-8), formed lexically from the environment.
struct InstallLocations {
  std::string homeDir;
  std::string installDir;
  std::string desktopShortcut;
  std::string startMenuShortcut;
};

// Reads USERPROFILE and LOCALAPPDATA; fails when USERPROFILE is empty or
// unset. Prints nothing and touches no file.
Result<InstallLocations> resolveInstallLocations(Platform& platform);

// The pure half of the above: the locations for the given variable values.
Result<InstallLocations> installLocationsFor(const std::string& userProfile,
                                             const std::string& localAppData,
                                             const ProductIdentity& product = kProduct);

}  // namespace nuvra

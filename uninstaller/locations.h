// Where the product lives for the current user, and how each trace of it is
// taken away.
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

// Removes the installation directory, both shortcuts and the uninstall
// registration, in that order. Only a failure to remove the installation
// directory is reported (one warning); nothing here changes the run's outcome.
void removeInstallation(Platform& platform, const InstallLocations& locations);

// Writes one message, made fit for display, to a standard stream.
void say(Platform& platform, StdStream stream, std::string_view text);

}  // namespace nuvra

// Taking every trace of the product away, in a fixed order.
#pragma once

#include <string>

#include "locations.h"
#include "platform.h"
#include "product.h"

namespace nuvra {

// The command line that has the system's `reg` tool (found at `reg`) delete
// the product's uninstall registration.
std::string registrationRemovalCommand(const std::string& reg, const ProductIdentity& product);

// Removes the installation directory, both shortcuts and the uninstall
// registration, in that order. Only a failure to remove the installation
// directory is reported (one warning); nothing here changes the run's outcome.
void removeInstallation(Platform& platform, const InstallLocations& locations);

}  // namespace nuvra

#include "locations.h"

#include "paths.h"

namespace nuvra {

Result<InstallLocations> installLocationsFor(const std::string& userProfile,
                                             const std::string& localAppData,
                                             const ProductIdentity& product) {
  if (userProfile.empty()) {
    return Error::plain("%userprofile% is not defined");
  }
  InstallLocations locations;
  locations.homeDir = userProfile;
  const std::string localData =
      localAppData.empty() ? joinPath({userProfile, "AppData", "Local"}) : localAppData;
  locations.installDir = joinPath({localData, product.directoryName});
  // The shortcut folders come from the profile alone: the shell may keep a
  // redirected Desktop elsewhere, but that is not where the installer put it.
  locations.desktopShortcut = joinPath({userProfile, "Desktop", product.shortcutFileName});
  locations.startMenuShortcut = joinPath({userProfile, "AppData", "Roaming", "Microsoft", "Windows",
                                          "Start Menu", "Programs", product.shortcutFileName});
  return locations;
}

Result<InstallLocations> resolveInstallLocations(Platform& platform) {
  const std::string userProfile = platform.environmentVariable("USERPROFILE");
  if (userProfile.empty()) {
    return installLocationsFor(userProfile, {});
  }
  return installLocationsFor(userProfile, platform.environmentVariable("LOCALAPPDATA"));
}

}  // namespace nuvra

#include "locations.h"

#include "paths.h"
#include "program_search.h"
#include "remove_tree.h"
#include "text.h"

namespace nuvra {

void say(Platform& platform, StdStream stream, std::string_view text) {
  platform.write(stream, displayUtf8(text));
}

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

void removeInstallation(Platform& platform, const InstallLocations& locations) {
  FileSystem& fileSystem = platform.fileSystem();

  say(platform, StdStream::Output,
      "Removing installation directory: " + locations.installDir + "\n");
  if (const std::optional<Error> failure = removeTree(fileSystem, locations.installDir)) {
    say(platform, StdStream::Error,
        "Warning removing installation directory: " + failure->text() + "\n");
  }

  // A missing or locked shortcut is no reason to stop, nor to say anything.
  (void)removeFile(fileSystem, locations.desktopShortcut);
  (void)removeFile(fileSystem, locations.startMenuShortcut);

  // The registration goes through the system's own `reg` tool. It is looked
  // up on PATH only, so a reg.exe planted in the current directory never
  // runs; if it is not found, nothing is started.
  const std::optional<std::string> reg =
      findProgram(fileSystem, "reg", platform.environmentVariable("PATH"),
                  platform.environmentVariable("PATHEXT"));
  if (reg) {
    platform.runAndWait(
        *reg, buildCommandLine({*reg, "delete", std::string(kProduct.uninstallKey), "/f"}));
  }
}

}  // namespace nuvra

// The product's fixed names, built into the program.
#pragma once

#include <string_view>

namespace nuvra {

struct ProductIdentity {
  std::string_view displayName;
  std::string_view directoryName;
  std::string_view shortcutFileName;
  // Written with the abbreviated hive name that the `reg` tool accepts.
  std::string_view uninstallKey;
};

inline constexpr ProductIdentity kProduct{
    "Nuvra",
    "nuvra",
    "Nuvra.lnk",
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra",
};

// The uninstaller's own file, as the installer puts it in the installation
// directory and the registration names it there (UninstallString).
inline constexpr std::string_view kRegisteredUninstaller = "uninstall.exe";

// How `reg` names the current user's hive in front of a key.
inline constexpr std::string_view kCurrentUserHive = "HKCU\\";
static_assert(kProduct.uninstallKey.starts_with(kCurrentUserHive),
              "the registration is the current user's");

// The uninstall key below HKEY_CURRENT_USER, as the registry functions take it.
constexpr std::string_view registrationSubkey(const ProductIdentity& product) {
  return product.uninstallKey.substr(kCurrentUserHive.size());
}

}  // namespace nuvra

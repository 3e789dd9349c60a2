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

}  // namespace nuvra

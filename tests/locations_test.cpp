/*
 * Checks how the install folder and the two shortcut paths are worked out from the profile and
 * local data values. The table test hands both values straight to installLocationsFor and compares
 * whole strings, while the second test goes through resolveInstallLocations with a fake
 * environment to cover an absent variable. Both get a Result, so ok() is tested before its value
 * or error is read.
 */
#include "locations.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace nuvra {
namespace {

struct LocationsCase {
  const char* why;
  std::string userProfile;
  std::string localAppData;
  std::string installDir;
  std::string desktopShortcut;
  std::string startMenuShortcut;
};

TEST(InstallLocations, FormedLexicallyFromTheEnvironment) {
  const std::string startMenu =
      "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Nuvra.lnk";
  const std::vector<LocationsCase> cases = {
      {"local data elsewhere, with a trailing backslash", "C:\\Users\\user", "D:\\Data\\Local\\",
       "D:\\Data\\Local\\nuvra", "C:\\Users\\user\\Desktop\\Nuvra.lnk",
       "C:\\Users\\user" + startMenu},
      {"no local data: under the profile", "C:\\Users\\user", "",
       "C:\\Users\\user\\AppData\\Local\\nuvra", "C:\\Users\\user\\Desktop\\Nuvra.lnk",
       "C:\\Users\\user" + startMenu},
      {"forward slashes", "C:/Users/user", "C:/Users/user/AppData/Local",
       "C:\\Users\\user\\AppData\\Local\\nuvra", "C:\\Users\\user\\Desktop\\Nuvra.lnk",
       "C:\\Users\\user" + startMenu},
      {"a UNC profile keeps its server", "\\\\srv\\home\\user", "",
       "\\\\srv\\home\\user\\AppData\\Local\\nuvra", "\\\\srv\\home\\user\\Desktop\\Nuvra.lnk",
       "\\\\srv\\home\\user" + startMenu},
      {"relative values stay relative", "profile", "..\\local", "..\\local\\nuvra",
       "profile\\Desktop\\Nuvra.lnk", "profile" + startMenu},
      {"a drive alone is that drive's current directory, not its root", "C:\\Users\\user",
       "C:", "C:nuvra", "C:\\Users\\user\\Desktop\\Nuvra.lnk", "C:\\Users\\user" + startMenu},
      {"a root alone is the current drive's root, not a server", "C:\\Users\\user", "\\", "\\nuvra",
       "C:\\Users\\user\\Desktop\\Nuvra.lnk", "C:\\Users\\user" + startMenu},
  };
  for (const LocationsCase& c : cases) {
    SCOPED_TRACE(c.why);
    const Result<InstallLocations> locations = installLocationsFor(c.userProfile, c.localAppData);
    ASSERT_TRUE(locations.ok());
    // The profile comes back exactly as given, so C:/Users/user keeps its forward slashes here,
    // while the shortcut paths built from it get backslashes.
    EXPECT_EQ(locations.value().homeDir, c.userProfile);
    EXPECT_EQ(locations.value().installDir, c.installDir);
    EXPECT_EQ(locations.value().desktopShortcut, c.desktopShortcut);
    EXPECT_EQ(locations.value().startMenuShortcut, c.startMenuShortcut);
  }
}

TEST(InstallLocations, NeedTheProfileEvenWithLocalData) {
  testing::FakePlatform platform;
  platform.environment["LOCALAPPDATA"] = "D:\\Data";
  const Result<InstallLocations> locations = resolveInstallLocations(platform);
  ASSERT_FALSE(locations.ok());
  EXPECT_EQ(locations.error().text(), "%userprofile% is not defined");
  // The failure is reported through the returned Result alone; joining the two streams checks in
  // one step that nothing was printed.
  EXPECT_EQ(platform.out + platform.err, "");
}

}  // namespace
}  // namespace nuvra

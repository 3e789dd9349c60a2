// Windows path texts: cleaning any text gives a clean path on the same volume
// and is idempotent; and whatever USERPROFILE and LOCALAPPDATA hold, the
// installation directory is the element "nuvra" directly under the folder
// they name.
#include <algorithm>

#include "checks.h"
#include "locations.h"
#include "paths.h"

namespace nuvra::fuzz {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Where a path starts from, and the names that lead from there. The start
// is one of "" (relative), "\" (the current drive's root), "C:" (the current
// directory on a drive), "C:\" (a drive's root), "\\" (a UNC path: server
// and share are the first names) or "\\?\" and "\\.\" (a device path: the
// device is the first name; "\\?" alone is that root too). Empty and "."
// names mean nothing and are left out. A path lies under a folder when both
// start alike and the folder's names are the first ones of the path's.
struct Route {
  std::string start;
  std::vector<std::string> names;
  bool operator==(const Route&) const = default;
};

Route routeOf(std::string_view path) {
  Route route;
  std::size_t pos = 0;
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && (path.size() == 3 || isSeparator(path[3]))) {
    // Windows reads "\\." and "\\?" alone as the root of the devices too.
    route.start = std::string("\\\\") + path[2] + "\\";
    pos = std::min<std::size_t>(path.size(), 4);
  } else {
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
      pos = 2;
    } else if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
      pos = path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
    } else if (!path.empty() && isSeparator(path[0])) {
      pos = 1;
    }
    route.start = withBackslashes(path.substr(0, pos));
  }
  for (const std::string& name : splitAt(withBackslashes(path.substr(pos)), '\\')) {
    if (!name.empty() && name != ".") {
      route.names.push_back(name);
    }
  }
  return route;
}

Route under(Route folder, const std::vector<std::string>& names) {
  folder.names.insert(folder.names.end(), names.begin(), names.end());
  return folder;
}

void checkClean(std::string_view input) {
  const std::string cleaned = cleanPath(input);
  require(!cleaned.empty(), "a cleaned path is never empty");
  require(cleaned.find('/') == std::string::npos, "a cleaned path has backslashes only");
  require(cleanPath(cleaned) == cleaned, "cleaning is idempotent");
  const std::string_view volume = volumeOf(cleaned);
  require(volume == withBackslashes(volumeOf(input)), "cleaning keeps the volume");

  std::string_view rest = std::string_view(cleaned).substr(volume.size());
  const bool rooted = rest.starts_with('\\') || volume.starts_with('\\');
  if (rest.starts_with('\\')) {
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return;
  }
  const std::vector<std::string> elements = splitAt(rest, '\\');
  bool climbing = true;  // only ".." so far
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    require(!element.empty(), "no run of separators, and none at the end but the root's");
    if (element == ".") {
      // Kept alone for "here", or in front of a name that would read as a drive.
      const bool alone = elements.size() == 1 && !rooted;
      const bool shieldsDrive = i == 0 && volume.empty() && !rooted && elements.size() > 1 &&
                                elements[1].size() >= 2 && elements[1][1] == ':' &&
                                isDriveLetter(elements[1][0]);
      require(alone || shieldsDrive, "no \".\" element");
      continue;
    }
    if (element == "..") {
      require(climbing && !rooted, "no \"..\" element that could be folded");
      continue;
    }
    climbing = false;
  }
}

void checkLocations(const std::string& userProfile, const std::string& localAppData) {
  const Result<InstallLocations> locations = installLocationsFor(userProfile, localAppData);
  if (userProfile.empty()) {
    require(!locations.ok(), "no profile, no locations");
    return;
  }
  require(locations.ok(), "a profile gives locations");
  const InstallLocations& l = locations.value();
  const Route home = routeOf(cleanPath(userProfile));
  const Route localData =
      localAppData.empty() ? under(home, {"AppData", "Local"}) : routeOf(cleanPath(localAppData));
  require(routeOf(l.installDir) == under(localData, {"nuvra"}),
          "the installation directory is \"nuvra\" right under the local data folder");
  require(cleanPath(l.installDir) == l.installDir, "the installation directory is clean");
  require(routeOf(l.desktopShortcut) == under(home, {"Desktop", "Nuvra.lnk"}),
          "the desktop shortcut is in the profile's Desktop");
  require(routeOf(l.startMenuShortcut) == under(home, {"AppData", "Roaming", "Microsoft", "Windows",
                                                       "Start Menu", "Programs", "Nuvra.lnk"}),
          "the Start menu shortcut is in the profile's Programs folder");
}

}  // namespace
}  // namespace nuvra::fuzz

// Input: USERPROFILE, a NUL, LOCALAPPDATA. Each is also cleaned on its own.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra::fuzz;
  const std::string_view input = asText(data, size);
  const std::size_t nul = input.find('\0');
  const std::string userProfile(input.substr(0, nul));
  const std::string localAppData(nul == std::string_view::npos ? "" : input.substr(nul + 1));
  checkClean(userProfile);
  checkClean(localAppData);
  checkLocations(userProfile, localAppData);
  return 0;
}

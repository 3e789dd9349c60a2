// Windows path texts: cleaning any text gives a clean path on the same volume
// and is idempotent; whatever USERPROFILE and LOCALAPPDATA hold, the
// installation directory is the element "nuvra" directly under the folder
// they name; and the rules that decide what is the uninstaller's own (what
// lies inside the installation directory, which names in the temp folder a
// run parked there) say what the routes and the names say.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "checks.h"
#include "locations.h"
#include "parking.h"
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

// The plain form of a device path that names a drive or a UNC share, as
// Windows takes it: \\?\C:\x (and \\?\C: alone) is C:\x, \\.\UNC\srv\share\x
// is \\srv\share\x. Any other path is its own plain form.
std::string plainForm(std::string_view path) {
  if (path.size() < 4 || !isSeparator(path[0]) || !isSeparator(path[1]) ||
      (path[2] != '?' && path[2] != '.') || !isSeparator(path[3])) {
    return std::string(path);
  }
  const std::string_view rest = path.substr(4);
  if (rest.size() >= 4 && sameName(rest.substr(0, 3), "UNC") && isSeparator(rest[3])) {
    return "\\\\" + std::string(rest.substr(4));
  }
  if (rest.size() >= 2 && isDriveLetter(rest[0]) && rest[1] == ':' &&
      (rest.size() == 2 || isSeparator(rest[2]))) {
    return std::string(rest.substr(0, 2)) + "\\" + std::string(rest.substr(2));
  }
  return std::string(path);
}

bool sameNames(const std::vector<std::string>& a, const std::vector<std::string>& b,
               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!sameName(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

void checkWithin(std::string_view path, std::string_view folder) {
  const bool within = pathIsWithin(path, folder);
  if (!isAbsolutePath(path) || !isAbsolutePath(folder)) {
    require(!within, "only absolute paths lie within one another");
    return;
  }
  const std::string innerPath = cleanPath(plainForm(path));
  const std::string outerPath = cleanPath(plainForm(folder));
  const Route inner = routeOf(innerPath);
  const Route outer = routeOf(outerPath);
  const bool routeWithin = sameName(inner.start, outer.start) &&
                           inner.names.size() > outer.names.size() &&
                           sameNames(inner.names, outer.names, outer.names.size());
  const bool sameVolume = sameName(volumeOf(innerPath), volumeOf(outerPath));
  require(!within || sameVolume, "nothing lies within a folder on another volume");
  require(within == (routeWithin && sameVolume),
          "a path lies within a folder exactly when its route leads on from the folder's");
}

// A single name: no separator, and neither "." nor "..".
bool isSingleName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), isSeparator);
}

void checkNames(std::string_view a, std::string_view b) {
  require(sameName(a, a), "a name is the same as itself");
  require(sameName(a, b) == sameName(b, a), "sameName is symmetric");
  if (!isSingleName(a) || !isSingleName(b)) {
    return;
  }
  const std::string folder = "C:\\" + std::string(b);
  require(pathIsWithin("C:\\" + std::string(a) + "\\x", folder) == sameName(a, b),
          "a path lies within a folder of the same name");
  require(samePath("C:\\" + std::string(a), folder) == sameName(a, b),
          "two one-name paths are the same path exactly when the names are the same");
}

// Digits as std::to_string writes a number of type T: no sign, no leading
// zero, within range.
template <typename T>
std::optional<T> writtenNumber(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  const auto most = static_cast<std::uintmax_t>(std::numeric_limits<T>::max());
  std::uintmax_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uintmax_t>(c - '0');
    if (value > (most - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return static_cast<T>(value);
}

// What the sweep deletes in the temp folder is exactly what a run parks
// there: "nuvra-uninstall-<process id>-<attempt>.tmp".
void checkParkedName(std::string_view name) {
  constexpr std::string_view prefix = "nuvra-uninstall-";
  constexpr std::string_view suffix = ".tmp";
  bool producible = false;
  if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
      name.ends_with(suffix)) {
    const std::string_view middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash != std::string_view::npos) {
      const std::optional<std::uint32_t> process =
          writtenNumber<std::uint32_t>(middle.substr(0, dash));
      const std::optional<unsigned> attempt = writtenNumber<unsigned>(middle.substr(dash + 1));
      producible = process && attempt && parkedFileName(*process, *attempt) == name;
    }
  }
  require(isParkedFileName(name) == producible,
          "the sweep takes a name exactly when a run can park a file under it");
}

void checkParkedNumbers(std::string_view input) {
  std::uint64_t bits = 0;
  for (const char c : input.substr(0, 8)) {
    bits = (bits << 8U) | static_cast<unsigned char>(c);
  }
  const std::string name =
      parkedFileName(static_cast<std::uint32_t>(bits >> 32U), static_cast<unsigned>(bits));
  require(isParkedFileName(name), "the sweep takes what a run parks");
}

}  // namespace
}  // namespace nuvra::fuzz

// Input: USERPROFILE, a NUL, LOCALAPPDATA. Each is also cleaned on its own,
// taken as a path within the other and as a name beside the other, and as a
// name in the temp folder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvra::fuzz;
  const std::string_view input = asText(data, size);
  const std::size_t nul = input.find('\0');
  const std::string userProfile(input.substr(0, nul));
  const std::string localAppData(nul == std::string_view::npos ? "" : input.substr(nul + 1));
  checkClean(userProfile);
  checkClean(localAppData);
  checkLocations(userProfile, localAppData);
  checkWithin(userProfile, localAppData);
  checkWithin(localAppData, userProfile);
  checkNames(userProfile, localAppData);
  checkParkedName(userProfile);
  checkParkedName(localAppData);
  checkParkedNumbers(input);
  return 0;
}

#include "paths.h"

namespace nuvra {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index of the first separator at or after `pos`, or the end.
std::size_t elementEnd(std::string_view path, std::size_t pos) {
  while (pos < path.size() && !isSeparator(path[pos])) {
    ++pos;
  }
  return pos;
}

bool startsWithDevicePrefix(std::string_view path) {
  return path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
         (path[2] == '?' || path[2] == '.') && isSeparator(path[3]);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') {
      x = static_cast<char>(x - 'a' + 'A');
    }
    if (y >= 'a' && y <= 'z') {
      y = static_cast<char>(y - 'a' + 'A');
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    }
  }
  return out;
}

}  // namespace

std::string_view volumeOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) {
    return path.substr(0, 2);
  }
  if (startsWithDevicePrefix(path)) {
    // \\?\C:, \\.\pipe, or \\?\UNC\server\share: the element after the
    // prefix names the device, and for UNC the server and share follow.
    std::size_t end = elementEnd(path, 4);
    if (equalsIgnoringAsciiCase(path.substr(4, end - 4), "UNC") && end < path.size()) {
      end = elementEnd(path, end + 1);
      if (end < path.size()) {
        end = elementEnd(path, end + 1);
      }
    }
    return path.substr(0, end);
  }
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    // \\server\share. Collapsing its leading pair of separators would turn it
    // into \server\share on the current drive: a different folder.
    std::size_t end = elementEnd(path, 2);
    if (end < path.size()) {
      end = elementEnd(path, end + 1);
    }
    return path.substr(0, end);
  }
  return {};
}

std::string cleanPath(std::string_view path) {
  const std::string_view volume = volumeOf(path);
  const std::string_view rest = path.substr(volume.size());
  const bool rooted = !rest.empty() && isSeparator(rest[0]);

  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::size_t end = elementEnd(rest, pos);
    const std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") {
      continue;
    }
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        // A relative path may climb above its start; a rooted one cannot
        // go above its root.
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out = withBackslashes(volume);
  if (rooted) {
    out += '\\';
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      out += '\\';
    }
    out += kept[i];
  }
  if (out.size() == volume.size() && !rooted) {
    // Nothing but the volume: a UNC or device volume stands for itself; a
    // drive alone ("C:") means the current directory on that drive.
    if (volume.size() >= 2 && isSeparator(volume[0])) {
      return out;
    }
    return out + ".";
  }
  if (volume.empty() && !rooted && !kept.empty() && kept.front().size() >= 2 &&
      kept.front()[1] == ':' && isDriveLetter(kept.front()[0])) {
    // A relative first element such as "c:x" (left over from "a\..\c:x")
    // would read as a drive; keep it relative.
    return ".\\" + out;
  }
  return out;
}

std::string joinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) {
      continue;
    }
    if (joined.empty()) {
      // Cleaned first, so that its end is known: "C:" becomes "C:.", which
      // keeps what follows relative to that drive's current directory.
      joined = cleanPath(element);
      continue;
    }
    // What follows is below what precedes: one separator in between, never
    // two at the start, which would turn "\" and "x" into the UNC path "\\x".
    while (!element.empty() && isSeparator(element.front())) {
      element.remove_prefix(1);
    }
    if (!isSeparator(joined.back())) {
      joined += '\\';
    }
    joined += element;
  }
  if (joined.empty()) {
    return joined;
  }
  return cleanPath(joined);
}

bool isAbsolutePath(std::string_view path) {
  const std::string_view volume = volumeOf(path);
  if (volume.empty()) {
    return false;
  }
  if (isSeparator(volume[0])) {
    return true;
  }
  return path.size() > volume.size() && isSeparator(path[volume.size()]);
}

std::string extendedLengthPath(std::string_view absolutePath) {
  if (startsWithDevicePrefix(absolutePath)) {
    return std::string(absolutePath);
  }
  const std::string path = withBackslashes(absolutePath);
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    return "\\\\?\\UNC\\" + path.substr(2);
  }
  return "\\\\?\\" + path;
}

}  // namespace nuvra

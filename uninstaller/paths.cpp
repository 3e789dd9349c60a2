#include "paths.h"

#include "text.h"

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

// One UTF-16 unit in upper case, the way file systems on Windows fold names:
// unit by unit, with a fixed table. This covers the letters of the Latin,
// Greek and Cyrillic alphabets, which is where names differing only in case
// meet in practice; a pair outside it compares as different, which makes the
// caller err on the side of leaving a file where it is.
char16_t upperUnit(char16_t c) {
  const auto shifted = [c](int by) { return static_cast<char16_t>(c + by); };
  if ((c >= u'a' && c <= u'z') || (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) ||
      (c >= 0x03B1 && c <= 0x03CB && c != 0x03C2) || (c >= 0x0430 && c <= 0x044F)) {
    return shifted(-0x20);
  }
  if (c == 0x00FF) {
    return 0x0178;
  }
  if (c == 0x03C2) {
    return 0x03A3;  // final sigma
  }
  if (c >= 0x0450 && c <= 0x045F) {
    return shifted(-0x50);
  }
  // Latin Extended-A pairs capital and small letter side by side; which of
  // the two comes first changes twice within the block. The Turkish dotted
  // capital I (U+0130) and dotless small i (U+0131) sit where a pair would,
  // but Windows' table pairs neither with any other letter.
  const bool evenCapital =
      (c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177);
  const bool oddCapital = (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E);
  if ((evenCapital && c % 2 == 1) || (oddCapital && c % 2 == 0)) {
    return shifted(-1);
  }
  return c;
}

// The form in which two paths compare: the device prefix taken off where the
// plain form names the same place (\\?\C:\x is C:\x, \\?\UNC\srv\share is
// \\srv\share), normalised, upper-cased; and how many of its units are the
// volume.
struct Comparable {
  std::u16string units;
  std::size_t volume = 0;
};

Comparable comparableForm(std::string_view path) {
  std::string plain(path);
  if (startsWithDevicePrefix(path)) {
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && equalsIgnoringAsciiCase(rest.substr(0, 3), "UNC") &&
        isSeparator(rest[3])) {
      plain = "\\\\" + std::string(rest.substr(4));
    } else if (rest.size() >= 2 && rest[1] == ':' && isDriveLetter(rest[0]) &&
               (rest.size() == 2 || isSeparator(rest[2]))) {
      // The drive alone ("\\?\C:") is its root; "\\?\C:x" is no drive path.
      plain = std::string(rest.substr(0, 2)) + "\\" + std::string(rest.substr(2));
    }
  }
  std::string cleaned = cleanPath(plain);
  const std::string_view volume = volumeOf(cleaned);
  if (!volume.empty() && isSeparator(volume[0]) && cleaned.size() == volume.size() + 1) {
    // A share's or a device's root is the share or the device itself:
    // \\srv\share\ is \\srv\share (a drive's root has no other name).
    cleaned.pop_back();
  }
  Comparable form{utf16FromWtf8(cleaned), utf16FromWtf8(volumeOf(cleaned)).size()};
  for (char16_t& unit : form.units) {
    unit = upperUnit(unit);
  }
  return form;
}

}  // namespace

bool pathIsWithin(std::string_view path, std::string_view directory) {
  if (!isAbsolutePath(path) || !isAbsolutePath(directory)) {
    return false;
  }
  const Comparable inner = comparableForm(path);
  const Comparable outer = comparableForm(directory);
  // Never across volumes: \\srv\share\x is not within \\srv, which is no
  // folder.
  if (inner.volume != outer.volume || inner.units.size() <= outer.units.size() ||
      inner.units.compare(0, outer.units.size(), outer.units) != 0) {
    return false;
  }
  // A root ("C:\") ends in its separator; any other directory needs one next.
  return outer.units.back() == u'\\' || inner.units[outer.units.size()] == u'\\';
}

bool sameName(std::string_view a, std::string_view b) {
  std::u16string left = utf16FromWtf8(a);
  std::u16string right = utf16FromWtf8(b);
  if (left.size() != right.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (upperUnit(left[i]) != upperUnit(right[i])) {
      return false;
    }
  }
  return true;
}

bool samePath(std::string_view a, std::string_view b) {
  return isAbsolutePath(a) && isAbsolutePath(b) &&
         comparableForm(a).units == comparableForm(b).units;
}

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

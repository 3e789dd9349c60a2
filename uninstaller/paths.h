// Windows path texts as plain functions, usable and testable on any host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// The volume a path starts with: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\.\pipe"; empty when there is none.
std::string_view volumeOf(std::string_view path);

// Lexical normalisation: forward slashes become backslashes, runs of
// separators collapse (after the volume, which is kept as it is), "." elements
// vanish, an element followed by ".." vanishes with it, and no separator is
// left at the end but a root's. An empty path becomes ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements and normalises the result; all elements empty
// gives "". Every element after the first lies below the ones before it,
// whatever separators it starts with: a drive alone stays relative to that
// drive's current directory ("C:", "x" give "C:x") and a root alone never
// becomes a UNC path ("\", "x" give "\x").
std::string joinPath(const std::vector<std::string_view>& elements);

// Fully qualified: a drive with a root (C:\x), a UNC path, or a device path
// (\\?\ or \\.\ form).
// "C:x" and "\x" depend on the current drive or directory and are not.
bool isAbsolutePath(std::string_view path);

// Whether `path` lies strictly below `directory`, both absolute, compared as
// Windows compares names: without regard to letter case, and with the device
// forms equal to the plain ones (\\?\C:\x to C:\x, \\?\UNC\srv\share to
// \\srv\share).
// Elements are compared whole: C:\a\nuvra2 is not below C:\a\nuvra. Never
// across volumes: \\srv\share\x is not below \\srv.
bool pathIsWithin(std::string_view path, std::string_view directory);

// Whether two single names are the same name to Windows, by the same
// comparison.
bool sameName(std::string_view a, std::string_view b);

// Whether two absolute paths name the same place by the same comparison.
bool samePath(std::string_view a, std::string_view b);

// The \\?\ form of an absolute path, which lifts the 260-character limit and
// turns off the Win32 name rewriting (trailing dots and spaces) so that the
// exact name is addressed. Paths already in \\?\ or \\.\ form are unchanged.
std::string extendedLengthPath(std::string_view absolutePath);

}  // namespace nuvra

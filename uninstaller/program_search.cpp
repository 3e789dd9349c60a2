#include "program_search.h"

#include "paths.h"

namespace nuvra {

std::vector<std::string> splitSearchPath(std::string_view value) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (!current.empty()) {
        entries.push_back(current);
      }
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    entries.push_back(current);
  }
  return entries;
}

std::vector<std::string> programCandidates(std::string_view name, std::string_view pathValue,
                                           std::string_view pathextValue) {
  std::vector<std::string> extensions;
  for (const std::string& extension : splitSearchPath(pathextValue)) {
    extensions.push_back(extension[0] == '.' ? extension : "." + extension);
  }
  if (extensions.empty()) {
    extensions = {".COM", ".EXE", ".BAT", ".CMD"};
  }
  std::vector<std::string> candidates;
  for (const std::string& directory : splitSearchPath(pathValue)) {
    if (!isAbsolutePath(directory)) {
      continue;
    }
    for (const std::string& extension : extensions) {
      candidates.push_back(joinPath({directory, std::string(name) + extension}));
    }
  }
  return candidates;
}

std::optional<std::string> findProgram(FileSystem& fileSystem, std::string_view name,
                                       std::string_view pathValue, std::string_view pathextValue) {
  for (const std::string& candidate : programCandidates(name, pathValue, pathextValue)) {
    const Result<EntryInfo, SystemError> info = fileSystem.stat(candidate);
    if (!info.ok()) {
      continue;
    }
    const EntryType type = info.value().type;
    if (type == EntryType::File || type == EntryType::FileLink) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string quoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except in front of a quote, where each one must
  // be doubled; the closing quote counts, so trailing backslashes double too.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string buildCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) {
      line += ' ';
      line += quoteArgument(argv[i]);
      continue;
    }
    // The program's path is always quoted. A batch file found on PATH runs
    // through cmd.exe, which splits an unquoted line at & | < > ^ ( ), so a
    // folder named R&D would start C:\...\R instead. Inside quotes cmd takes
    // those characters as they are, and the C runtime and CommandLineToArgvW
    // read the first argument up to its closing quote with no escapes, which
    // fits a path: Windows names cannot hold a quote.
    line += '"';
    line += argv[i];
    line += '"';
  }
  return line;
}

}  // namespace nuvra

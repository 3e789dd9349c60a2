/*
 * Turns the argument list into either options to run with or a finished exit status and text,
 * writing nothing itself. parseOptions reads arguments left to right and stops at the first
 * non-option, help request or error. Errors go through fail, which appends the same usage text
 * that help returns.
 */
#include "options.h"

#include <array>

#include "text.h"

namespace nuvra {
namespace {

constexpr std::string_view kHeadlessName = "headless";
constexpr std::string_view kHeadlessDescription = "Run uninstallation silently without prompts";

enum class BoolParse { True, False, Invalid };

// Only the exact spellings listed count, so "tRUE", "yes" and an empty value are Invalid.
BoolParse parseBool(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (const std::string_view candidate : kTrue) {
    if (value == candidate) {
      return BoolParse::True;
    }
  }
  for (const std::string_view candidate : kFalse) {
    if (value == candidate) {
      return BoolParse::False;
    }
  }
  return BoolParse::Invalid;
}

ParsedCommandLine fail(std::string_view programName, const std::string& message) {
  ParsedCommandLine parsed;
  parsed.action = CommandLineAction::Exit;
  parsed.exitStatus = 2;
  parsed.diagnostics = message + "\n" + usageText(programName);
  return parsed;
}

}  // namespace

std::string usageText(std::string_view programName) {
  // The name comes from whoever started the process and may hold anything.
  std::string text = "Usage of ";
  text += escapeControlCharacters(programName);
  text += ":\n  -";
  text += kHeadlessName;
  text += "\n    \t";
  text += kHeadlessDescription;
  text += "\n";
  return text;
}

ParsedCommandLine parseOptions(std::string_view programName,
                               const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  for (const std::string& argument : arguments) {
    // A non-option (including "" and a lone "-") ends option parsing; it and
    // everything after it are left alone.
    if (argument.size() < 2 || argument[0] != '-') {
      break;
    }
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      dashes = 2;
      if (argument.size() == 2) {
        break;  // "--" ends the options and is itself consumed
      }
    }
    const std::string_view written = std::string_view(argument).substr(dashes);
    // Rejects "---x", "-=x" and "--=x", which leave no usable name once the dashes are taken off.
    if (written.empty() || written[0] == '-' || written[0] == '=') {
      return fail(programName, "bad flag syntax: " + escapeControlCharacters(argument));
    }
    // Only the first '=' splits, so "--headless=a=b" has the value "a=b". Without one, equals is
    // npos and substr(0, npos) yields the whole text as the name.
    const std::size_t equals = written.find('=');
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view name = written.substr(0, equals);
    const std::string_view value = hasValue ? written.substr(equals + 1) : std::string_view{};

    if (name != kHeadlessName) {
      // Help wins over whatever follows it, and a value as in "-h=0" is ignored. An error in an
      // earlier argument has already returned.
      if (name == "h" || name == "help") {
        parsed.action = CommandLineAction::Exit;
        parsed.exitStatus = 0;
        parsed.diagnostics = usageText(programName);
        return parsed;
      }
      return fail(programName, "flag provided but not defined: -" + escapeControlCharacters(name));
    }
    // A bare option never takes the next argument as its value: "-headless false" sets headless,
    // and "false" then ends the parsing. "-headless=" does have a value, an empty one, and fails
    // below.
    if (!hasValue) {
      parsed.options.headless = true;
      continue;
    }
    // A later setting replaces an earlier one: "-headless -headless=false" leaves headless off.
    switch (parseBool(value)) {
      case BoolParse::True:
        parsed.options.headless = true;
        break;
      case BoolParse::False:
        parsed.options.headless = false;
        break;
      case BoolParse::Invalid:
        // The value is free text and gets quoted; the name equals kHeadlessName by now, so it
        // needs no escaping.
        return fail(programName, "invalid boolean value " + quoteText(value) + " for -" +
                                     std::string(name) + ": parse error");
    }
  }
  return parsed;
}

}  // namespace nuvra

// The table of messages in docs/behaviour.md against the program: every text
// the program can write is there, and nothing is there that it cannot write.
// The program's side is what its message functions and its command line give
// for placeholder arguments, and the failure texts written into its sources;
// a message function, an error line or a failure text added without a row in
// the page fails this test. Placeholders are written as in the page: %s a
// text as given, %q a quoted text, %v an error's text; a line end inside a
// message is \n and a tab \t, and the last line end is left out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "messages.h"
#include "options.h"

namespace nuvra {
namespace {

std::string readSource(const std::string& relative) {
  const std::string path = std::string(NUVRA_SOURCE_DIR) + "/" + relative;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces the first `sample` in `text` with `placeholder`.
std::string withPlaceholder(std::string text, const std::string& sample,
                            const std::string& placeholder) {
  const std::size_t at = text.find(sample);
  EXPECT_NE(at, std::string::npos) << "'" << sample << "' not in '" << text << "'";
  if (at != std::string::npos) {
    text.replace(at, sample.size(), placeholder);
  }
  return text;
}

// A message as the page writes it: without its last line end, and with the
// line ends and tabs inside it spelled out.
std::string asWritten(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  std::string written;
  for (const char c : text) {
    if (c == '\n') {
      written += "\\n";
    } else if (c == '\t') {
      written += "\\t";
    } else {
      written += c;
    }
  }
  return written;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Every text in a code span in the first column of the tables of the page's
// section "Every message" (and of its subsections).
std::set<std::string> pageTexts() {
  std::istringstream page(readSource("docs/behaviour.md"));
  std::set<std::string> texts;
  bool inSection = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## Every message";
      continue;
    }
    if (!inSection || line.rfind("| ", 0) != 0) {
      continue;
    }
    const std::size_t end = line.find(" |", 1);
    for (const std::string& text : matches(line.substr(0, end), "`([^`]+)`")) {
      texts.insert(text);
    }
  }
  return texts;
}

struct Rendered {
  std::string function;
  std::string text;
};

// Every message function of messages.h, given placeholders.
std::vector<Rendered> messageFunctions() {
  const Error placeholderError = Error::plain("%v");
  const SystemError placeholderCause{0, "%v"};
  return {
      {"startingMessage", startingMessage()},
      {"questionMessage", questionMessage()},
      {"cancelledMessage", cancelledMessage()},
      {"homeDirectoryErrorMessage", homeDirectoryErrorMessage(placeholderError)},
      {"removingMessage", removingMessage("%s")},
      {"removalWarningMessage", removalWarningMessage(placeholderError)},
      {"completedMessage", completedMessage()},
      {"registrationStillThereReason", registrationStillThereReason()},
      {"registrationUnknownReason", registrationUnknownReason(placeholderCause)},
      {"registrationNotSavedReason", registrationNotSavedReason(placeholderCause)},
      {"removalProgressMessage", removalProgressMessage(1)},
      {"removalProgressMessage",
       withPlaceholder(removalProgressMessage(1234), groupedNumber(1234), "%s")},
  };
}

// What the command line says: the usage text, and the first line of each
// error (the usage text follows it).
std::vector<std::string> commandLineTexts() {
  const auto diagnostics = [](const std::vector<std::string>& arguments) {
    return parseOptions("%s", arguments).diagnostics;
  };
  return {
      diagnostics({"-h"}),
      firstLine(diagnostics({"-%s"})),
      withPlaceholder(firstLine(diagnostics({"---x"})), "---x", "%s"),
      withPlaceholder(firstLine(diagnostics({"-headless=x"})), "\"x\"", "%q"),
  };
}

// The failure texts written into the sources: the operations a warning
// names ("<operation> <path>: <the system's text>"), and the errors that
// carry a text of the program's own instead of the system's.
std::set<std::string> sourceTexts() {
  std::set<std::string> texts;
  const std::vector<std::string> files = {
      "uninstaller/kept_files.cpp",  "uninstaller/locations.cpp",     "uninstaller/removal.cpp",
      "uninstaller/remove_tree.cpp", "uninstaller/win32_support.cpp",
  };
  for (const std::string& file : files) {
    const std::string source = readSource(file);
    // The walk notes its failures through fail(order, "<operation>", ...).
    for (const char* pattern :
         {R"re(fromSystem\(\s*"([^"]+)")re", R"re(Error\{"([^"]+)")re",
          R"re(kRemove\s*=\s*"([^"]+)")re", R"re(fail\([^,]+,\s*"([^"]+)")re"}) {
      for (const std::string& operation : matches(source, pattern)) {
        texts.insert(operation + " %s: %v");
      }
    }
    for (const char* pattern :
         {R"re(Error::plain\("([^"]+)"\))re", R"re(SystemError\{\w+, "([^"]+)"\})re"}) {
      for (const std::string& text : matches(source, pattern)) {
        texts.insert(text);
      }
    }
    for (const std::string& text : matches(source, R"re("([^"]+)" \+ std::to_string\(code\))re")) {
      texts.insert(text + "%s");
    }
  }
  return texts;
}

TEST(MessagesPage, ListsEveryTextTheProgramWritesAndNoOther) {
  std::set<std::string> program = sourceTexts();
  for (const Rendered& message : messageFunctions()) {
    program.insert(asWritten(message.text));
  }
  for (const std::string& text : commandLineTexts()) {
    program.insert(asWritten(text));
  }
  const std::set<std::string> page = pageTexts();
  ASSERT_FALSE(page.empty()) << "docs/behaviour.md has no table under \"## Every message\"";
  for (const std::string& text : program) {
    EXPECT_EQ(page.count(text), 1u)
        << "the program writes `" << text << "`, which docs/behaviour.md's table does not list";
  }
  for (const std::string& text : page) {
    EXPECT_EQ(program.count(text), 1u)
        << "docs/behaviour.md lists `" << text << "`, which the program does not write";
  }
}

// A message function added to messages.h is rendered above too, or the table
// could never be checked against it.
TEST(MessagesPage, RendersEveryMessageFunction) {
  std::set<std::string> rendered = {"groupedNumber"};  // a number, not a message
  for (const Rendered& message : messageFunctions()) {
    rendered.insert(message.function);
  }
  for (const std::string& function :
       matches(readSource("uninstaller/messages.h"), R"(std::string (\w+)\()")) {
    EXPECT_EQ(rendered.count(function), 1u)
        << "messages.h declares " << function << ", which this test does not render";
  }
}

// Each error line of the command line is rendered above too.
TEST(MessagesPage, RendersEveryCommandLineError) {
  const std::size_t errors =
      matches(readSource("uninstaller/options.cpp"), R"((return fail\(programName,))").size();
  EXPECT_EQ(errors + 1, commandLineTexts().size())
      << "options.cpp has an error line this test does not render";
}

}  // namespace
}  // namespace nuvra

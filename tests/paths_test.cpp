#include "paths.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

struct PathCase {
  const char* why;
  std::string input;
  std::string expected;
};

TEST(CleanPath, NormalisesLexically) {
  const std::vector<PathCase> cases = {
      {"already clean", "C:\\Users\\user", "C:\\Users\\user"},
      {"trailing separator dropped", "D:\\Data\\Local\\", "D:\\Data\\Local"},
      {"forward slashes", "C:/Users/user/AppData/Local", "C:\\Users\\user\\AppData\\Local"},
      {"runs of separators collapse", "C:\\\\Users//\\user", "C:\\Users\\user"},
      {"dot elements vanish", "C:\\.\\Users\\.\\user\\.", "C:\\Users\\user"},
      {"dot-dot folds its element", "C:\\Users\\x\\..\\user", "C:\\Users\\user"},
      {"dot-dot cannot climb above the root", "C:\\..\\..\\Users", "C:\\Users"},
      {"drive root keeps its separator", "C:\\", "C:\\"},
      {"drive root from a longer path", "C:\\Users\\..", "C:\\"},
      {"drive-relative path keeps its form", "C:Users\\..\\x", "C:x"},
      {"bare drive", "C:", "C:."},
      {"relative path may climb", "..\\a\\..\\..\\b", "..\\..\\b"},
      {"relative to nothing", "a\\..", "."},
      {"empty", "", "."},
      {"rooted without a drive", "\\Users\\\\user\\", "\\Users\\user"},
      {"UNC root is kept whole", "\\\\server\\share\\\\dir\\", "\\\\server\\share\\dir"},
      {"UNC written with slashes", "//server/share/dir", "\\\\server\\share\\dir"},
      {"dot-dot stops at the UNC share", "\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"UNC share alone", "\\\\server\\share", "\\\\server\\share"},
      {"long-path prefix is kept", "\\\\?\\C:\\a\\\\b\\..\\c", "\\\\?\\C:\\a\\c"},
      {"long-path UNC", "\\\\?\\UNC\\srv\\sh\\..\\x", "\\\\?\\UNC\\srv\\sh\\x"},
      {"device namespace", "\\\\.\\pipe\\\\name", "\\\\.\\pipe\\name"},
      {"three leading separators are no UNC", "\\\\\\x\\\\y", "\\x\\y"},
      {"a relative element that looks like a drive stays relative", "a\\..\\c:x", ".\\c:x"},
      {"non-ASCII elements are untouched", "C:\\Users\\Zo\xC3\xAB\\", "C:\\Users\\Zo\xC3\xAB"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string cleaned = cleanPath(c.input);
    EXPECT_EQ(cleaned, c.expected);
    // Output has to be a fixed point of the function. The telling rows are .\c:x and C:. because
    // their dot would vanish if the second pass treated it like any other dot element.
    EXPECT_EQ(cleanPath(cleaned), cleaned) << "cleaning twice changes nothing";
  }
}

struct JoinCase {
  const char* why;
  // The views point at string literals, which live as long as the program, so the table may hold
  // them without owning the text.
  std::vector<std::string_view> elements;
  std::string joined;
};

TEST(JoinPath, SkipsEmptyElementsAndNormalises) {
  // Plain concatenation with a separator would go wrong at both ends of a volume. A root followed
  // by nuvra would give \\nuvra, which reads as a server name, and C: followed by x would give
  // C:\x, which moves the path to the drive's root. All elements empty gives an empty string,
  // unlike cleanPath, which turns an empty path into a single dot.
  const std::vector<JoinCase> cases = {
      {"a trailing separator is not doubled",
       {"D:\\Data\\Local\\", "nuvra"},
       "D:\\Data\\Local\\nuvra"},
      {"empty elements are skipped", {"", "C:\\x", "", "y"}, "C:\\x\\y"},
      {"a drive alone is its current directory, not its root", {"C:", "x"}, "C:x"},
      {"a UNC share keeps its server", {"\\\\server\\share", "nuvra"}, "\\\\server\\share\\nuvra"},
      {"dot-dot stops at the root", {"C:\\a", "..", "..", "nuvra"}, "C:\\nuvra"},
      {"all empty", {"", ""}, ""},
      {"a root alone does not become a server name", {"\\", "nuvra"}, "\\nuvra"},
      {"neither does a root written twice", {"//", "nuvra"}, "\\nuvra"},
      {"a later element's leading separators are only separators", {"\\", "\\x"}, "\\x"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(joinPath(c.elements), c.joined);
  }
}

struct AbsoluteCase {
  const char* why;
  std::string path;
  bool absolute;
  std::string extended;  // for absolute paths
};

TEST(AbsolutePaths, KnowTheirVolumeAndLongForm) {
  const std::vector<AbsoluteCase> cases = {
      {"drive and root", "C:\\x", true, "\\\\?\\C:\\x"},
      {"drive root alone", "C:\\", true, "\\\\?\\C:\\"},
      {"UNC", "\\\\srv\\sh\\x", true, "\\\\?\\UNC\\srv\\sh\\x"},
      {"already long form", "\\\\?\\C:\\x", true, "\\\\?\\C:\\x"},
      {"device path", "\\\\.\\pipe\\p", true, "\\\\.\\pipe\\p"},
      {"forward slashes", "C:/x/y", true, "\\\\?\\C:\\x\\y"},
      {"drive-relative", "C:x", false, ""},
      {"bare drive", "C:", false, ""},
      {"rooted on the current drive", "\\x", false, ""},
      {"relative", "x\\y", false, ""},
      {"empty", "", false, ""},
  };
  for (const AbsoluteCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
    // The long form is defined here for absolute paths only, so the empty text in the other rows
    // is not an expected result.
    if (c.absolute) {
      EXPECT_EQ(extendedLengthPath(c.path), c.extended);
    }
  }
}

TEST(VolumeOf, FindsEveryKindOfVolume) {
  EXPECT_EQ(volumeOf("c:\\x"), "c:");
  EXPECT_EQ(volumeOf("\\\\srv\\share\\x"), "\\\\srv\\share");
  // A server without a share still counts as a volume, which is why the containment test below has
  // rows for a share against its bare server.
  EXPECT_EQ(volumeOf("\\\\srv"), "\\\\srv");
  EXPECT_EQ(volumeOf("\\\\?\\UNC\\srv\\share\\x"), "\\\\?\\UNC\\srv\\share");
  EXPECT_EQ(volumeOf("\\\\?\\C:\\x"), "\\\\?\\C:");
  EXPECT_EQ(volumeOf("\\x"), "");
  // A drive name needs a letter, so a digit before the colon gives no volume.
  EXPECT_EQ(volumeOf("1:\\x"), "");
}

TEST(PathIsWithin, ComparesAsWindowsComparesNames) {
  struct Case {
    const char* why;
    std::string path;
    std::string directory;
    bool within;
  };
  const std::string dir = "C:\\Users\\u\\AppData\\Local\\nuvra";
  const std::vector<Case> cases = {
      {"directly inside", dir + "\\uninstall.exe", dir, true},
      {"deeper", dir + "\\bin\\x64\\uninstall.exe", dir, true},
      {"other letter case", "c:\\USERS\\U\\appdata\\local\\NUVRA\\Uninstall.EXE", dir, true},
      {"long-path form of the file", "\\\\?\\" + dir + "\\uninstall.exe", dir, true},
      {"long-path form of the folder", dir + "\\uninstall.exe", "\\\\?\\" + dir, true},
      {"device form with a dot", "\\\\.\\" + dir + "\\uninstall.exe", dir, true},
      {"a sibling sharing the prefix", dir + "2\\uninstall.exe", dir, false},
      {"the folder itself", dir, dir, false},
      {"the folder with a trailing separator", dir + "\\", dir, false},
      {"the parent", "C:\\Users\\u\\AppData\\Local", dir, false},
      {"another drive", "D:\\Users\\u\\AppData\\Local\\nuvra\\uninstall.exe", dir, false},
      {"UNC installation", "\\\\srv\\home\\u\\nuvra\\uninstall.exe", "\\\\srv\\home\\u\\nuvra",
       true},
      {"UNC in long-path form", "\\\\?\\UNC\\srv\\home\\u\\nuvra\\uninstall.exe",
       "\\\\SRV\\home\\u\\nuvra", true},
      {"another share", "\\\\srv\\other\\u\\nuvra\\uninstall.exe", "\\\\srv\\home\\u\\nuvra",
       false},
      {"dot-dot leads out", dir + "\\..\\nuvra2\\x.exe", dir, false},
      {"inside a drive root", "C:\\x.exe", "C:\\", true},
      {"inside a drive named in device form", "C:\\x.exe", "\\\\?\\C:", true},
      // A server alone is no folder: its shares are volumes of their own.
      {"a share is not within its server", "\\\\srv\\home\\x.exe", "\\\\srv", false},
      {"nor the share's root within the share", "\\\\srv\\home\\", "\\\\srv\\home", false},
      {"relative paths are never compared", "nuvra\\x.exe", "nuvra", false},
      // Letters beyond ASCII fold too: Latin-1, Latin Extended-A, Cyrillic.
      {"accented capitals", "C:\\Users\\ZO\xC3\x8B\\nuvra\\x.exe", "C:\\Users\\zo\xC3\xAB\\nuvra",
       true},
      {"Latin Extended-A", "C:\\\xC5\x81\\nuvra\\x.exe", "C:\\\xC5\x82\\nuvra", true},
      {"Cyrillic", "C:\\\xD0\x9F\xD0\x81\\nuvra\\x.exe", "C:\\\xD0\xBF\xD1\x91\\nuvra", true},
      {"different letters stay different", "C:\\\xC3\xA4\\nuvra\\x.exe", "C:\\a\\nuvra", false},
      // The Turkish dotless i and dotted capital I are no pair, though they
      // sit where Latin Extended-A keeps its pairs.
      {"dotless i is not dotted capital I", "C:\\\xC4\xB1\\x", "C:\\\xC4\xB0", false},
      {"dotless i is not I either", "C:\\\xC4\xB1\\x", "C:\\I", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(pathIsWithin(c.path, c.directory), c.within);
  }
  // Prefix, trailing separator and letter case all differ here, yet both name one folder.
  EXPECT_TRUE(samePath("\\\\?\\C:\\Users\\U\\", "c:\\users\\u"));
  // Single names compare the same way.
  EXPECT_TRUE(sameName("Uninstall.EXE", "uninstall.exe"));
  EXPECT_TRUE(sameName("\xC5\x81", "\xC5\x82"));
  EXPECT_FALSE(sameName("\xC4\xB1", "\xC4\xB0"));
  // A name that is merely the beginning of the other is no match; the next line checks the same
  // for whole paths.
  EXPECT_FALSE(sameName("uninstall.exe", "uninstall.ex"));
  EXPECT_FALSE(samePath("C:\\Users\\u", "C:\\Users\\u2"));
}

}  // namespace
}  // namespace nuvra

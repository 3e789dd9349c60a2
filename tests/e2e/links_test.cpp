// Links inside the installation directory, made for real: a junction (any
// user may make one) and symbolic links to a folder and to a file (where the
// process holds the right to). The uninstaller takes each link away and
// leaves what it leads to exactly as it was, contents and attributes.
//
// Wine makes neither kind, so there every row is skipped with the reason the
// system gave; on Windows they run. With NUVRA_E2E_REQUIRE_LINKS set (the
// Windows workflow sets it) a link that cannot be made fails the row instead,
// so that a runner losing the right shows up rather than passing quietly.
#include <string>

#include "harness.h"

namespace nuvra::e2e {
namespace {

struct LinkCase {
  const char* name;
  LinkKind kind;
  // Paths with placeholders: the link, inside the installation directory, and
  // what it leads to, in the folder {root}\Shared that every row makes.
  const wchar_t* link;
  const wchar_t* target;
};

bool linksRequired() {
  return GetEnvironmentVariableW(L"NUVRA_E2E_REQUIRE_LINKS", nullptr, 0) != 0;
}

// What a link could lead the removal astray into: a read-only file, a hidden
// one, and a hidden, read-only folder with a file of its own.
void makeShared(const std::wstring& shared) {
  writeFile(shared + L"\\shared.dll", "MZ shared library");
  addAttributes(shared + L"\\shared.dll", FILE_ATTRIBUTE_READONLY);
  writeFile(shared + L"\\notes.txt", "the user's notes");
  addAttributes(shared + L"\\notes.txt", FILE_ATTRIBUTE_HIDDEN);
  writeFile(shared + L"\\nested\\deep.bin", "deep");
  addAttributes(shared + L"\\nested", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
}

// Every entry below `folder` with its attributes and, for a file, its bytes:
// one line each, to compare before and after.
std::string describeContents(const std::wstring& folder) {
  const std::wstring prefix = folder + L"\\";
  std::string text;
  for (const auto& entry : listTree(folder)) {
    const std::wstring path = prefix + entry;
    text +=
        utf8(entry) + " attributes " + std::to_string(GetFileAttributesW(extended(path).c_str()));
    if (!entry.ends_with(L"\\")) {
      text += " bytes \"" + readFile(path).value_or("<unreadable>") + "\"";
    }
    text += "\n";
  }
  return text;
}

class Links : public UninstallerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(Links, TheLinkGoesAndWhatItLeadsToStays) {
  const LinkCase& row = GetParam();
  const Profile profile = makeProfile();
  const Places place = places(profile);
  const std::wstring shared = place(L"{root}\\Shared");
  makeShared(shared);
  const std::wstring link = place(row.link);
  if (const auto whyNot = makeLink(row.kind, link, place(row.target))) {
    if (linksRequired()) {
      FAIL() << *whyNot;
    }
    GTEST_SKIP() << "no link can be made here: " << *whyNot;
  }
  const std::string contents = describeContents(shared);
  expectCompleteHeadlessRun(profile, snapshot());
  EXPECT_EQ(describeContents(shared), contents) << "what the link leads to changed";
}

INSTANTIATE_TEST_SUITE_P(Uninstall, Links,
                         ::testing::Values(
                             // A junction straight in the installation directory, as an installer
                             // makes one to a folder of plug-ins shared with another product.
                             LinkCase{.name = "Junction",
                                      .kind = LinkKind::Junction,
                                      .link = L"{install}\\plugins",
                                      .target = L"{root}\\Shared"},
                             // A symbolic link to a folder, met deep in the walk beside plain
                             // entries that must still go.
                             LinkCase{.name = "DirectorySymbolicLink",
                                      .kind = LinkKind::DirectorySymlink,
                                      .link = L"{install}\\resources\\locales\\shared",
                                      .target = L"{root}\\Shared"},
                             // A symbolic link to a read-only file: deleting the link must not
                             // clear the attribute of the file behind it.
                             LinkCase{.name = "FileSymbolicLink",
                                      .kind = LinkKind::FileSymlink,
                                      .link = L"{install}\\bin\\shared.dll",
                                      .target = L"{root}\\Shared\\shared.dll"}),
                         RowName());

}  // namespace
}  // namespace nuvra::e2e

// What every end-to-end test of the real uninstall.exe stands on.
//
// Every test builds a throwaway user profile under the temp folder (the
// product's install tree, both shortcuts, neighbours that must survive) and
// registers the product under HKCU, then starts uninstall.exe with
// CreateProcessW: an explicit environment block (Wine would otherwise put its
// own USERPROFILE and LOCALAPPDATA in), an explicit working directory, and
// standard streams on pipes it reads back byte for byte. Afterwards it checks
// the output, the exit status, the registry and exactly which files are left.
//
// Each suite is a program of its own, linked with this harness:
//   e2e_<suite> PATH\TO\uninstall.exe   (a Unix path is taken as Z:\...)
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stand_in_reg.h"
#include "wide_text.h"
#include "win32_handle.h"

namespace nuvra::e2e {

// ---------------------------------------------------------------------------
// Text

// What `what` was doing, with the last error's code and its system message.
std::string lastError(std::wstring_view what);

std::wstring withForwardSlashes(std::wstring path);

// ---------------------------------------------------------------------------
// Handles, files and folders. Every path the tests make is absolute and
// normal, so it goes to the file system in \\?\ form: long paths and names
// ending in a dot or a space work then.

using Handle = UniqueHandle;

std::wstring extended(const std::wstring& path);
std::wstring parentOf(const std::wstring& path);

void makeDirectories(const std::wstring& path);
// Creates the parent folders as needed.
void writeFile(const std::wstring& path, std::string_view bytes);
// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> readFile(const std::wstring& path);
bool exists(const std::wstring& path);
void addAttributes(const std::wstring& path, DWORD attributes);
// Test clean-up, not the code under test: clears attributes and deletes.
// Links are deleted themselves, never followed.
void removeTree(const std::wstring& path);
// CreateProcessW with inheritance on, tried again on Wine's occasional
// ERROR_INTERNAL_ERROR; false (with the last error set) if it did not start.
bool startProcess(const std::wstring& program, std::wstring& commandLine, DWORD flags,
                  void* environment, const wchar_t* directory, STARTUPINFOW& startup,
                  PROCESS_INFORMATION& process);

// `base` with long folder names appended until the path holds at least
// `length` characters: for paths beyond MAX_PATH.
std::wstring deepPath(std::wstring base, std::size_t length);

// Every entry below a root, relative to it; folders end in a backslash. A
// link to a folder is listed as a folder and not entered: what it leads to is
// not the root's.
using Tree = std::set<std::wstring>;

Tree listTree(const std::wstring& root);
// One entry a line, for failure messages.
std::string describe(const Tree& tree);

// ---------------------------------------------------------------------------
// Links. Windows lets any user make a junction, and a symbolic link where the
// process holds the right to (an administrator, or developer mode); Wine makes
// neither, so tests of links run only where they could be made.

enum class LinkKind { Junction, DirectorySymlink, FileSymlink };

// Makes `link` (which must not exist) lead to the absolute path `target`, and
// reads it back. nullopt once `link` exists and, opened without following it,
// is a name-surrogate reparse point (a junction, a symbolic link or another
// link of that family); otherwise why not, in one line, to skip the test with.
[[nodiscard]] std::optional<std::string> makeLink(LinkKind kind, const std::wstring& link,
                                                  const std::wstring& target);

// ---------------------------------------------------------------------------
// Registry, all under HKEY_CURRENT_USER

inline constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra";
inline constexpr const wchar_t* kDetailsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nuvra\\Details";
// Another product's registration right beside ours: it must stay.
inline constexpr const wchar_t* kSiblingKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NuvraTools";

void setString(const wchar_t* key, const wchar_t* name, const std::wstring& value);
// The value, or nullopt when the key or the value is missing.
std::optional<std::wstring> getString(const wchar_t* key, const wchar_t* name);
bool keyExists(const wchar_t* key);
void deleteKey(const wchar_t* key);

// ---------------------------------------------------------------------------
// Starting the uninstaller

// The program under test, from this program's command line (gtest's own
// flags aside). ctest under Wine hands over a Unix path: /a/b is Z:\a\b.
const std::wstring& uninstallerPath();

// The folder this test program lives in; fake_reg.exe is built beside it.
std::wstring ownDirectory();

std::wstring windowsDirectory();
std::wstring systemDirectory();

// Environment variable names compare without regard to case, and Windows
// keeps the block sorted that way.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using Environment = std::map<std::wstring, std::wstring, NameLess>;

struct Launch {
  // The executable; empty for the uninstaller under test.
  std::wstring program;
  // The first element of the command line, which the program shows as its
  // name in the usage text; the executable itself is named separately.
  std::wstring argv0 = L"uninstall.exe";
  std::vector<std::wstring> arguments;
  // When set, the whole command line exactly as written, in place of argv0
  // and the arguments quoted: for cmd, which reads it by rules of its own.
  std::wstring rawCommandLine{};
  Environment environment;
  std::wstring workingDirectory;
  // Bytes waiting on standard input, followed by the end of input. nullopt
  // puts standard input on the null device.
  std::optional<std::string> input;
  // How the program gets a console. CREATE_NO_WINDOW gives it one of its
  // own without a window. Wine starts a console host process for that
  // console in the program's working directory and keeps it there while the
  // program runs, so that folder cannot be removed; DETACHED_PROCESS (no
  // console at all, as a service or a fleet agent starts it) avoids that.
  DWORD console = CREATE_NO_WINDOW;
  // When set, asked every millisecond or so while the program runs; once it
  // says yes, the program is ended at once with TerminateProcess, as Task
  // Manager, a closed console window, a log-off or a fleet tool's timeout
  // end it.
  std::function<bool()> endWhen{};
};

struct Outcome {
  DWORD status = 0;
  std::string out;
  std::string err;
  // How many bytes of the prepared input were still unread at the end.
  std::optional<DWORD> unreadInput;
  // Ended by `Launch::endWhen`.
  bool terminated = false;
};

// Starts the program, waits for it and collects what it wrote.
Outcome run(const Launch& launch);

// ---------------------------------------------------------------------------
// What the program says

inline constexpr std::string_view kStarting = "Nuvra Uninstaller starting...\n";
inline constexpr std::string_view kQuestion = "Are you sure you want to uninstall Nuvra? (y/N): ";
inline constexpr std::string_view kCancelled = "Uninstallation cancelled.\n";
inline constexpr std::string_view kDone = "Nuvra has been successfully uninstalled.\n";
inline constexpr std::string_view kWarningPrefix = "Warning removing installation directory: ";

std::string removing(const std::wstring& installDir);
std::string usage(const std::wstring& argv0);
// Headless: no question.
std::string completedRun(const std::wstring& installDir);
// Asked and answered yes.
std::string acceptedRun(const std::wstring& installDir);
// Asked and answered no.
std::string declinedRun();

// Checks that standard error is exactly one removal warning of the form
// "<prefix>remove <path>: <system message>\n", with <path> one of
// `candidates` in its normal form (no \\?\\), and returns the message, which
// comes from the system and so is only required to be one non-empty line.
std::string expectOneRemovalWarning(const std::string& err,
                                    const std::vector<std::wstring>& candidates);

// ---------------------------------------------------------------------------
// The fixture: a fresh folder per test holding a user profile, the product's
// registration, and the knowledge of what belongs to the product.

// Where one user's things are.
struct Profile {
  std::wstring home;          // what USERPROFILE names
  std::wstring localAppData;  // home\AppData\Local, as Windows sets LOCALAPPDATA
  std::wstring installDir;    // localAppData\nuvra
  std::wstring desktopShortcut;
  std::wstring startMenuShortcut;
};

// The product's files: nested folders, an empty one, files at every level.
void createInstallTree(const std::wstring& installDir);

// A test's paths, for the rows of a suite: a row writes each path that
// depends on the test's folders as text with placeholders, which this fills
// in. Unknown placeholders fail the test.
//   {root}     the test's folder
//   {cwd}      the working directory the program gets unless a row says otherwise
//   {temp}     the user's temp folder (TEMP and TMP)
//   {home}     the profile's home folder; {home/} the same with forward slashes
//   {install}  the profile's install folder, home\AppData\Local\nuvra
//   {desktop}  the profile's desktop folder
//   {programs} the profile's Start Menu programs folder
//   {long}     a folder below {root} whose path alone is beyond MAX_PATH
//   {win}      the Windows folder
//   {sys}      the system folder
class Places {
 public:
  explicit Places(std::map<std::wstring, std::wstring, std::less<>> values)
      : values_(std::move(values)) {}
  std::wstring operator()(std::wstring_view text) const;

 private:
  std::map<std::wstring, std::wstring, std::less<>> values_;
};

enum class Registration { Kept, Removed };

// The files the uninstaller parks in the user's temp folder: `files` of
// them, told apart from what was there before by `since`.
struct Parked {
  std::size_t files = 0;
  Tree since;
};

// Everything a run is judged by. Fields without a default must be stated.
struct Verdict {
  DWORD status = 0;
  std::string out;
  // Standard error, exactly; unless `warningAbout` names paths, and then it
  // is one removal warning about one of them (expectOneRemovalWarning).
  std::string err{};
  std::vector<std::wstring> warningAbout{};
  // Every entry below the test's folder afterwards.
  Tree left;
  Registration registration;
  // When set, the files the run parked are counted and taken out of what
  // is left before that is compared; otherwise none may be there.
  std::optional<Parked> parked{};
  // When set, the system message of the one warning (see warningAbout) must
  // be this one.
  std::optional<std::string> warningReason{};
};

// The system's own message for `code`, as a warning quotes it: one line,
// without its line break.
std::string systemMessageOf(DWORD code);

// Takes the files a run parked in the temp folder `temp` (relative to the
// tree's root) out of `tree` and says how many there were; `before` tells
// apart what was there already.
std::size_t takeParked(Tree& tree, const std::wstring& temp, const Tree& before);

class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // root\Users\<name> with the install tree, both shortcuts and neighbours.
  Profile makeProfile(const std::wstring& name = L"user");

  // The environment a user's console would hand the program, trimmed to what
  // matters: system folders, a PATH that finds reg.exe, and the profile.
  [[nodiscard]] Environment environmentFor(const Profile& profile) const;

  // A headful run for `profile` in the fixture's working directory, with no
  // arguments and standard input on the null device.
  [[nodiscard]] Launch launchFor(const Profile& profile) const;
  // The same run headless, of `program` started by its own path, as the
  // quiet command line or a fleet tool starts it.
  [[nodiscard]] Launch headlessLaunchOf(const Profile& profile, const std::wstring& program) const;

  // A stand-in for the system's reg (stand_in_reg.h), planted in the test's
  // folder ({root}\tools) and found first on `launch`'s PATH: what the
  // registered uninstaller meets when reg waits, refuses or hands on. It and
  // its folder go with the object.
  [[nodiscard]] std::unique_ptr<StandInReg> standInRegFirst(Launch& launch, StandIn behaviour,
                                                            Hold hold = Hold::None) const;

  // The placeholders of this test and `profile`.
  [[nodiscard]] Places places(const Profile& profile) const;

  // `path` relative to the test's root, as listTree shows it.
  [[nodiscard]] std::wstring relative(const std::wstring& path) const;

  // What is left once the product is gone: `before` without the install
  // folder and everything in it, and without the two shortcuts.
  [[nodiscard]] Tree withoutProduct(const Tree& before, const std::wstring& installDir,
                                    const Profile& profile) const;

  [[nodiscard]] Tree snapshot() const;

  // The run's status, output, warnings, the files left and the registration
  // against what `verdict` says.
  void expectVerdict(const Outcome& outcome, const Verdict& verdict) const;

  // A headless run for `profile` that must take away all of the product that
  // `before` held, and say nothing but the usual lines.
  void expectCompleteHeadlessRun(const Profile& profile, const Tree& before) const;

  // Puts a copy of the uninstaller under test (or of `source`, another
  // build of it) into `profile`'s install folder, where installers put it,
  // and registers it there: the UninstallString and QuietUninstallString name
  // it. Returns its path. From then on every verdict also holds the
  // registration to its promise.
  std::wstring installUninstallerInside(const Profile& profile,
                                        const std::wstring& source = uninstallerPath());

  // The promise the registration makes to whatever reads it (Settings, a
  // fleet tool, a detection rule): while the key exists, the uninstaller it
  // names is there, byte for byte the one installed.
  void expectRegistrationKeepsItsPromise() const;

  // The path the registration's UninstallString names, or nullopt when the
  // key or the value is missing or names nothing in quotes.
  [[nodiscard]] static std::optional<std::wstring> registeredUninstaller();

  // Throws the test's folder and registry away and makes them new, as a
  // fresh test would find them: for a suite that runs the program on many
  // fresh fixtures in one test.
  void startAfresh();

  // Who holds an entry open, and so what others may do with it meanwhile.
  enum class Holder {
    // A file of a running program: no sharing at all; it can be neither
    // deleted nor renamed.
    Program,
    // A folder that is a console's current directory: readable and listable
    // by others, but neither deleted nor renamed.
    Console,
    // A file a virus scanner or the search indexer is reading: shared for
    // reading, writing and deleting, so that it can be deleted while held.
    Scanner,
    // A file a reader holds sharing reading and writing, not deleting: it
    // can be neither deleted nor renamed.
    Reader,
  };

  // Keeps `path` open as `holder` holds it until the test ends, or until
  // `letGo`.
  void holdOpen(const std::wstring& path, Holder holder = Holder::Program);
  void letGo();

  // Has another process, hold_file.exe, hold `path` as a program does (no
  // sharing at all) for `milliseconds`, and returns once it holds it. The
  // holder is waited for when the test ends.
  void holdFor(const std::wstring& path, int milliseconds);

  std::wstring root_;
  std::wstring workingDirectory_;
  std::wstring userTemp_;
  std::vector<Handle> heldOpen_;
  std::vector<Handle> holders_;
  bool registeredInside_ = false;
  // What installUninstallerInside put there.
  std::wstring installedFrom_;
};

// Test names from the rows' own names.
struct RowName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};

}  // namespace nuvra::e2e

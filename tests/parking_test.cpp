#include "parking.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nuvra {
namespace {

TEST(TemporaryFolder, IsTmpThenTempAndAbsoluteOnly) {
  struct Case {
    const char* why;
    std::string tmp;
    std::string temp;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {"TMP first", "C:\\T1\\", "C:\\T2", "C:\\T1"},
      {"TEMP when TMP is empty", "", "C:/T2", "C:\\T2"},
      {"neither set", "", "", std::nullopt},
      // A relative value would depend on the current directory, which the
      // removal may change: no temp folder then.
      {"relative", "tmp", "C:\\T2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(temporaryFolder(c.tmp, c.temp), c.folder);
  }
}

TEST(ParkedFileName, IsRecognisedAndNothingElse) {
  EXPECT_EQ(parkedFileName(4242, 3), "nuvra-uninstall-4242-3.tmp");
  EXPECT_TRUE(isParkedFileName(parkedFileName(1, 0)));
  EXPECT_TRUE(isParkedFileName(parkedFileName(4294967295U, 63)));
  for (const char* other : {
           "nuvra-uninstall-.tmp",              // nothing in the middle
           "nuvra-uninstall-12.tmp.txt",        // another extension
           "nuvra-uninstall-1x2.tmp",           // not ours
           "nuvra-uninstall-12.tmp",            // one number
           "nuvra-uninstall-1-2-3.tmp",         // three
           "nuvra-uninstall-07-1.tmp",          // a zero we never write
           "nuvra-uninstall-4294967296-0.tmp",  // no process has that id
           "Nuvra-uninstall-1-0.tmp",           // another case: not what we write
           "xnuvra-uninstall-1-0.tmp",          // another prefix
           "NUVRA-~1.TMP",                      // a short name the system search may match
       }) {
    EXPECT_FALSE(isParkedFileName(other)) << other;
  }
}

// A held file waits under a form of its own: the sweep takes it, but it is
// never one of the running file's parked names, nor they one of its.
TEST(HeldFileName, IsItsOwnFormAndNothingElse) {
  EXPECT_EQ(heldFileName(4242, 3), "nuvra-uninstall-held-4242-3.tmp");
  EXPECT_TRUE(isHeldFileName(heldFileName(1, 0)));
  EXPECT_TRUE(isHeldFileName(heldFileName(4294967295U, 63)));
  EXPECT_FALSE(isParkedFileName(heldFileName(4242, 3)));
  for (const char* other : {
           "nuvra-uninstall-4242-3.tmp",         // a parked name
           "nuvra-uninstall-held-.tmp",          // nothing after the mark
           "nuvra-uninstall-held-12.tmp",        // one number
           "nuvra-uninstall-held-07-1.tmp",      // a zero we never write
           "nuvra-uninstall-held-held-1-0.tmp",  // the mark twice
           "nuvra-uninstall-Held-1-0.tmp",       // another case
           "nuvra-uninstall-held1-0.tmp",        // no dash after the mark
       }) {
    EXPECT_FALSE(isHeldFileName(other)) << other;
  }
}

}  // namespace
}  // namespace nuvra

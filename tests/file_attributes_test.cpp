#include "file_attributes.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(EntryInfoOf, OnlyNameSurrogatesAreLinks) {
  struct Case {
    const char* why;
    std::uint32_t attributes;
    std::uint32_t tag;
    EntryType type;
  };
  constexpr std::uint32_t kDirectory = kAttributeDirectory;
  constexpr std::uint32_t kReparse = kAttributeReparsePoint;
  const std::vector<Case> cases = {
      {"a file", 0x20, 0, EntryType::File},
      {"a directory", kDirectory, 0, EntryType::Directory},
      // IO_REPARSE_TAG_MOUNT_POINT: a junction or a volume mount point.
      {"a junction", kDirectory | kReparse, 0xA0000003, EntryType::DirectoryLink},
      // IO_REPARSE_TAG_SYMLINK, on a directory entry and on a file entry.
      {"a directory symbolic link", kDirectory | kReparse, 0xA000000C, EntryType::DirectoryLink},
      {"a file symbolic link", kReparse, 0xA000000C, EntryType::FileLink},
      // IO_REPARSE_TAG_LX_SYMLINK is a name surrogate too.
      {"a WSL symbolic link", kReparse, 0xA000001D, EntryType::FileLink},
      // IO_REPARSE_TAG_AF_UNIX, a Unix socket: a file like any other.
      {"a Unix socket", kReparse, 0x80000023, EntryType::File},
      // IO_REPARSE_TAG_CLOUD_6: a cloud-storage placeholder folder is a
      // folder to empty and remove.
      {"a cloud placeholder folder", kDirectory | kReparse, 0x9000601A, EntryType::Directory},
      {"a cloud placeholder file", kReparse, 0x9000001A, EntryType::File},
      // IO_REPARSE_TAG_DEDUP, IO_REPARSE_TAG_APPEXECLINK.
      {"a deduplicated file", kReparse, 0x80000013, EntryType::File},
      {"an app execution alias", kReparse, 0x8000001B, EntryType::File},
      // Bit 29 alone decides, whatever else the tag holds.
      {"an unknown name surrogate", kDirectory | kReparse, 0x20000042, EntryType::DirectoryLink},
      // A tag without the reparse attribute is stale data: no link.
      {"a tag without the attribute", kDirectory, 0xA0000003, EntryType::Directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(entryInfoOf(c.attributes, c.tag).type, c.type);
  }
  EXPECT_TRUE(entryInfoOf(0x1, 0).readOnly);
  EXPECT_FALSE(entryInfoOf(0x20, 0).readOnly);
}

}  // namespace
}  // namespace nuvra

/*
 * Turns attribute bits and a reparse tag into an entry's type.
 */
#include "file_attributes.h"

namespace nuvra {

EntryInfo entryInfoOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  const bool directory = (attributes & kAttributeDirectory) != 0;
  // The tag counts only with the reparse attribute: 0x410 with tag 0x20000000 gives DirectoryLink,
  // 0x10 with it Directory.
  const bool link =
      (attributes & kAttributeReparsePoint) != 0 && (reparseTag & kReparseTagNameSurrogate) != 0;
  EntryInfo info;
  info.readOnly = (attributes & kAttributeReadOnly) != 0;
  if (link) {
    info.type = directory ? EntryType::DirectoryLink : EntryType::FileLink;
  } else {
    info.type = directory ? EntryType::Directory : EntryType::File;
  }
  return info;
}

}  // namespace nuvra

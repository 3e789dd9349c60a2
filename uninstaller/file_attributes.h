// What Windows' file attributes and reparse tags say an entry is. Plain
// numbers, so that the rule is tested on any host.
#pragma once

#include <cstdint>

#include "platform.h"

namespace nuvra {

inline constexpr std::uint32_t kAttributeReadOnly = 0x1;        // FILE_ATTRIBUTE_READONLY
inline constexpr std::uint32_t kAttributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;  // bit 29 of a tag

// The entry that `attributes` and, for a reparse point, its `reparseTag`
// describe. Only a name surrogate (a junction, a symbolic link, and the other
// tags with bit 29 set, as IsReparseTagNameSurrogate reads it) stands for
// another place: it is a link, taken away itself and never followed. A
// reparse point of any other kind (a cloud-storage placeholder, a
// deduplicated file) is the entry it looks like: a folder to empty and
// remove, or a file.
EntryInfo entryInfoOf(std::uint32_t attributes, std::uint32_t reparseTag);

}  // namespace nuvra

// The file system on Win32: the FileSystem interface over the W functions.
// Windows only.
#pragma once

#include <memory>

#include "platform.h"

namespace nuvra {

std::unique_ptr<FileSystem> makeWin32FileSystem();

}  // namespace nuvra

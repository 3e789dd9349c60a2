// The file system on Win32: the FileSystem interface over the W functions,
// with directories from win32_directory. Windows only.
#pragma once

#include <memory>

#include "platform.h"
#include "win32_deletion.h"

namespace nuvra {

std::unique_ptr<FileSystem> makeWin32FileSystem(Disposition disposition = Disposition::AsOffered);

}  // namespace nuvra

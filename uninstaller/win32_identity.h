// What a file is, read from a handle to it: the volume's serial number and
// the file's ID there. Windows only.
#pragma once

#include <windows.h>

#include "platform.h"

namespace nuvra {

// The access an identity needs: the file's attributes, none of its contents.
// An open for this alone is granted where reading is not, and it does not
// conflict with any holder's sharing.
inline constexpr ACCESS_MASK kIdentityAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

Result<FileIdentity, SystemError> identityOf(HANDLE handle);

}  // namespace nuvra

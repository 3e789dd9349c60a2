#include "win32_identity.h"

#include <cstring>

#include "win32_support.h"

namespace nuvra {

Result<FileIdentity, SystemError> identityOf(HANDLE handle) {
  // FileIdInfo gives ReFS's 128-bit IDs, which the older record cuts to 64
  // bits; NTFS's fit in either. A file system that has no such ID (FAT,
  // some network redirectors, Windows before 8) refuses the class, and the
  // older record then holds all it has: a 32-bit serial number and a 64-bit
  // index. One volume always answers one of the two ways, so identities of
  // files on it compare alike.
  FileIdentity identity;
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof(id)) != 0) {
    identity.volume = id.VolumeSerialNumber;
    static_assert(sizeof(id.FileId.Identifier) == sizeof(identity.file));
    std::memcpy(identity.file.data(), id.FileId.Identifier, identity.file.size());
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) {
    return lastSystemError();
  }
  identity.volume = information.dwVolumeSerialNumber;
  const ULONGLONG index =
      (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
  std::memcpy(identity.file.data(), &index, sizeof(index));
  return identity;
}

}  // namespace nuvra

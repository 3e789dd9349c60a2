#include "win32_identity.h"

#include <cstring>

#include "win32_support.h"

namespace nuvra {

Result<FileIdentity, SystemError> identityOf(HANDLE handle) {
  // The older record always answers, and holds the size and last-write time
  // that go with every identity, and a 32-bit serial number and a 64-bit
  // index. FileIdInfo gives ReFS's 128-bit IDs, which that record cuts to 64
  // bits; NTFS's fit in either. A file system that has no such ID (FAT,
  // some network redirectors, Windows before 8) refuses the class, and the
  // record then holds all it has. One volume always answers one of the two
  // ways, so identities of files on it compare alike.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0) {
    return lastSystemError();
  }
  FileIdentity identity;
  identity.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32U) | information.nFileSizeLow;
  identity.lastWrite =
      (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32U) |
      information.ftLastWriteTime.dwLowDateTime;
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof(id)) != 0) {
    identity.volume = id.VolumeSerialNumber;
    static_assert(sizeof(id.FileId.Identifier) == sizeof(identity.file));
    std::memcpy(identity.file.data(), id.FileId.Identifier, identity.file.size());
    return identity;
  }
  identity.volume = information.dwVolumeSerialNumber;
  const ULONGLONG index =
      (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32U) | information.nFileIndexLow;
  std::memcpy(identity.file.data(), &index, sizeof(index));
  return identity;
}

}  // namespace nuvra

#include "win32_offered_disposition.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include "win32_handle.h"

namespace nuvra {

OfferedDisposition probeOfferedDisposition(const std::wstring& folder) {
  const std::wstring probe = folder + L"\\offered-disposition.probe";
  const UniqueHandle file(CreateFileW(probe.c_str(), DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD error = GetLastError();
  EXPECT_TRUE(file.valid()) << "CreateFileW " << probe << ": error " << error;
  // FileDispositionInfoEx (21), which mingw-w64 does not declare, with the
  // flags the uninstaller sets: _DELETE, _POSIX_SEMANTICS and
  // _IGNORE_READONLY_ATTRIBUTE (which Windows 10 1709 and 1803 lack, taking
  // the class without it). Written out here rather than taken from the
  // program, so that a fault in its choice cannot hide in the answer.
  DWORD flags = 0x1 | 0x2 | 0x10;
  const bool extended = file.valid() && SetFileInformationByHandle(
                                            file.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                                            &flags, sizeof(flags)) != 0;
  if (!extended && file.valid()) {
    // Refused: the classic disposition takes the probe away when it closes.
    FILE_DISPOSITION_INFO classic{TRUE};
    SetFileInformationByHandle(file.get(), FileDispositionInfo, &classic, sizeof(classic));
  }
  const OfferedDisposition offered =
      extended ? OfferedDisposition::Extended : OfferedDisposition::Classic;

  const char* name = extended ? "extended" : "classic";
  std::cout << "the system offers the " << name << " disposition\n";
  ::testing::Test::RecordProperty("offered_disposition", name);
  char expected[16] = {};
  const DWORD length =
      GetEnvironmentVariableA("NUVRA_DISPOSITION_OFFERED", expected, sizeof(expected));
  if (length >= sizeof(expected)) {
    ADD_FAILURE() << "NUVRA_DISPOSITION_OFFERED is neither \"extended\" nor \"classic\"";
  } else if (length != 0) {
    EXPECT_STREQ(name, expected) << "this run is meant for the " << expected
                                 << " branch, but the system offers the " << name << " one";
  }
  return offered;
}

}  // namespace nuvra

#include "stand_in_reg.h"

#include <windows.h>

#include <string>

#include "harness.h"

namespace nuvra::e2e {
namespace {

// Long enough for any start under a loaded Wine; a guard against a hang
// only, as the harness's.
constexpr ULONGLONG kHangGuardMs = 120'000;

}  // namespace

StandInReg::StandInReg(std::wstring folder, StandIn behaviour, Hold hold)
    : folder_(std::move(folder)) {
  makeDirectories(folder_);
  const std::wstring fakeReg = ownDirectory() + L"\\fake_reg.exe";
  if (!CopyFileW(fakeReg.c_str(), beside(L"reg.exe").c_str(), FALSE)) {
    ADD_FAILURE() << lastError(L"CopyFileW " + fakeReg);
  }
  if (behaviour == StandIn::Chains) {
    writeFile(beside(L"reg-chain.txt"), "");
  }
  if (hold == Hold::BeforeActing) {
    writeFile(beside(L"reg-wait.txt"), "");
  }
  if (hold == Hold::AfterActing) {
    writeFile(beside(L"reg-wait-after.txt"), "");
  }
}

StandInReg::~StandInReg() {
  release();
  removeTree(folder_);
}

std::wstring StandInReg::first(const std::wstring& path) const { return folder_ + L";" + path; }

bool StandInReg::started() const { return exists(beside(L"reg-ran.txt")); }

bool StandInReg::waitUntilStarted() const { return waitUntilThere(L"reg-ran.txt"); }

bool StandInReg::waitUntilActed() const { return waitUntilThere(L"reg-acted.txt"); }

bool StandInReg::waitUntilThere(const wchar_t* name) const {
  const ULONGLONG start = GetTickCount64();
  while (!exists(beside(name))) {
    if (GetTickCount64() - start > kHangGuardMs) {
      return false;
    }
    Sleep(1);
  }
  return true;
}

void StandInReg::release() const {
  DeleteFileW(extended(beside(L"reg-wait.txt")).c_str());
  DeleteFileW(extended(beside(L"reg-wait-after.txt")).c_str());
  const std::optional<std::string> pid = readFile(beside(L"reg-pid.txt"));
  if (!pid) {
    return;  // it never waited, so the uninstaller has seen it end
  }
  // Gone already (ended with the uninstaller, say) when it cannot be opened.
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(*pid)));
  if (process.valid() && WaitForSingleObject(process.get(), kHangGuardMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the stand-in for reg did not end";
  }
  DeleteFileW(extended(beside(L"reg-pid.txt")).c_str());
}

std::wstring StandInReg::beside(const wchar_t* name) const { return folder_ + L"\\" + name; }

}  // namespace nuvra::e2e

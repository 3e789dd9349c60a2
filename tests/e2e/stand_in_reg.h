// A stand-in for the system's reg, for the suites that need to know what the
// uninstaller does while reg runs, or when it refuses: fake_reg.exe planted
// as reg.exe in a folder of its own, to be put first on PATH, and steered by
// the files fake_reg.cpp describes.
#pragma once

#include <string>

namespace nuvra::e2e {

enum class StandIn {
  // As reg does under the policy that disables the registry editing tools:
  // "ERROR: Registry editing has been disabled by your administrator.",
  // status 1, the key left as it is.
  Refuses,
  // Hands its arguments on to the system's reg, which deletes the key.
  Chains,
};

enum class Hold {
  None,
  // It waits, once started, until released: the uninstaller waits for reg,
  // and the key is still there.
  BeforeActing,
  // It waits, once it has acted, until released: the uninstaller still
  // waits for reg, and the key is gone already (when it chains).
  AfterActing,
};

class StandInReg {
 public:
  // Plants it in `folder`, which is made; the folder goes with the object.
  StandInReg(std::wstring folder, StandIn behaviour, Hold hold = Hold::None);
  ~StandInReg();
  StandInReg(const StandInReg&) = delete;
  StandInReg& operator=(const StandInReg&) = delete;

  // `path` (a PATH value) with the stand-in's folder first.
  [[nodiscard]] std::wstring first(const std::wstring& path) const;
  // It has been started.
  [[nodiscard]] bool started() const;
  // Waits, within the suites' hang guard, until it has been started; false
  // if it never was.
  [[nodiscard]] bool waitUntilStarted() const;
  // The same, until it has acted and waits (Hold::AfterActing).
  [[nodiscard]] bool waitUntilActed() const;
  // Lets it go on, if it still runs, and waits until it has ended.
  void release() const;

 private:
  [[nodiscard]] std::wstring beside(const wchar_t* name) const;
  [[nodiscard]] bool waitUntilThere(const wchar_t* name) const;

  std::wstring folder_;
};

}  // namespace nuvra::e2e

// uninstall.exe with a stop in it, for tests only: the same entry point over
// the same library, but its platform wrapped so that the process can end
// itself right after its k-th platform call, as a kill, a power cut of the
// process or a log-off would end it there. It ends by TerminateProcess on
// itself: no destructor runs, no buffer is flushed, no handle is closed by
// the program; the system closes them as it does for any killed process.
//
//   NUVRA_STOP_AFTER_CALL=k   end right after call k (1 is the first)
//   NUVRA_CALL_LOG=FILE       without a stop: write the calls made, one a line
//
// With neither it is uninstall.exe. tests/exe_check.sh makes sure that the
// shipped uninstall.exe carries none of this.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "intercepting_platform.h"
#include "run.h"
#include "stop_at_call.h"
#include "win32_platform.h"
#include "win32_support.h"

namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) {
    return std::nullopt;
  }
  value.resize(length);
  return value;
}

void writeLog(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const nuvra::ProgramArguments command = nuvra::programArgumentsFromWide(argc, argv);
  const std::optional<std::wstring> stopText = variable(nuvra::e2e::kStopAfterCallVariable);
  const std::optional<std::uint64_t> stopAfter =
      stopText ? nuvra::e2e::positiveNumber(*stopText) : std::nullopt;
  const std::optional<std::wstring> log = variable(nuvra::e2e::kCallLogVariable);

  nuvra::Win32Platform system;
  std::uint64_t made = 0;
  std::string calls;
  nuvra::testing::InterceptingPlatform platform(
      system, nuvra::testing::Interception{
                  .failure = {},
                  .after =
                      [&](std::string_view call) {
                        ++made;
                        if (log) {
                          calls.append(call).push_back('\n');
                        }
                        if (stopAfter && made == *stopAfter) {
                          // Never returns: the process is gone with this call.
                          TerminateProcess(GetCurrentProcess(), nuvra::e2e::kStoppedStatus);
                        }
                      },
              });
  const int status = nuvra::runUninstaller(platform, command.programName, command.arguments);
  if (log) {
    writeLog(*log, calls);
  }
  return status;
}

// This process and the ones it starts, on Win32: the environment, the
// program's own file, and a child run to its end.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "win32_platform.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// An initialised PROC_THREAD_ATTRIBUTE_LIST, deleted on scope exit.
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList() {
    if (initialized_) {
      DeleteProcThreadAttributeList(get());
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // Room for `count` attributes.
  bool initialize(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    if (size == 0) {
      return false;
    }
    storage_ = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
    if (InitializeProcThreadAttributeList(get(), count, 0, &size) == 0) {
      return false;
    }
    initialized_ = true;
    return true;
  }

  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<std::max_align_t[]> storage_;
  bool initialized_ = false;
};

struct ChildProcess {
  UniqueHandle process;
  UniqueHandle thread;
};

// A job that ends every process in it once its last handle closes, which
// happens when this process ends, however it ends: the handle is ours alone
// (never inherited), and the system closes it with the process. A child in
// it cannot outlive us. Invalid when the system will not make one.
UniqueHandle makeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) {
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof(limits)) == 0) {
    job.reset();
  }
  return job;
}

// CREATE_NO_WINDOW: the child is a console program whose streams all go to
// NUL. Without the flag, a run of ours that has no console (started detached
// or from a GUI) would make Windows open a console window for the child that
// flashes up and vanishes; with it the child gets a console without a window
// and never writes into ours either. No environment block is passed: the
// child inherits ours as it is.
constexpr DWORD kCreationFlags = CREATE_NO_WINDOW;

// How the child comes to be in the job.
enum class JoinJob {
  AtCreation,       // PROC_THREAD_ATTRIBUTE_JOB_LIST: in it before it exists for anyone
  AfterSuspension,  // started suspended, then assigned
};

// Starts the child with NUL as its standard streams and exactly that one
// handle inherited. bInheritHandles=TRUE on its own would hand the child
// every inheritable handle in this process, such as the pipe our own parent
// may have given us as standard output: a child holding a copy of that pipe
// keeps the parent waiting for end-of-file until the child is gone.
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST narrows inheritance down to the handles
// listed, here only NUL. Every Windows the program runs on has it; should it
// ever be refused, the child is not started at all rather than with every
// handle we hold. With JoinJob::AtCreation the job goes in the same list;
// the caller falls back to JoinJob::AfterSuspension when it is refused.
std::optional<ChildProcess> startChild(const std::wstring& program, std::wstring& commandLine,
                                       HANDLE nul, HANDLE job, JoinJob join) {
  const bool atCreation = join == JoinJob::AtCreation;
  AttributeList attributes;
  if (!attributes.initialize(atCreation ? 2 : 1)) {
    return std::nullopt;
  }
  // The lists keep pointers to these arrays, so they have to stay alive
  // until CreateProcessW has returned.
  HANDLE inherited[] = {nul};
  HANDLE jobs[] = {job};
  if (UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof(inherited), nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  if (atCreation && UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                              jobs, sizeof(jobs), nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = attributes.get();
  const DWORD flags =
      kCreationFlags | EXTENDED_STARTUPINFO_PRESENT | (atCreation ? 0 : CREATE_SUSPENDED);
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     nullptr, &startup.StartupInfo, &info) == 0) {
    return std::nullopt;
  }
  return ChildProcess{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

// The running program's file as the loader recorded it (possibly in short
// 8.3 names); nullopt when it cannot be told.
std::optional<std::string> moduleFileName() {
  // GetModuleFileNameW does not say how long the name is: a result that
  // fills the buffer may be cut short, so the buffer grows until it does not.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return wtf8FromWide(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string Win32Platform::environmentVariable(std::string_view name) {
  const std::wstring wideName = wideFromWtf8(name);
  // Unset (ERROR_ENVVAR_NOT_FOUND) and set-but-empty both come back as 0.
  const std::optional<std::wstring> value = queryText([&](wchar_t* buffer, DWORD size) {
    return GetEnvironmentVariableW(wideName.c_str(), buffer, size);
  });
  return value ? wtf8FromWide(*value) : std::string();
}

std::optional<std::string> Win32Platform::runningFilePath() {
  const std::optional<std::string> image = moduleFileName();
  if (!image) {
    return std::nullopt;
  }
  // The loader keeps the path the program was started under, which may be
  // written in short 8.3 names.
  return fileSystem_->longPathName(*image);
}

std::uint32_t Win32Platform::processId() { return GetCurrentProcessId(); }

std::string Win32Platform::systemDirectory() {
  const std::optional<std::wstring> directory =
      queryText([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
  return directory ? wtf8FromWide(*directory) : std::string();
}

// The system's own Windows directory: GetWindowsDirectoryW may give a
// folder of the user's own on a terminal server.
std::string Win32Platform::windowsDirectory() {
  const std::optional<std::wstring> directory = queryText(
      [](wchar_t* buffer, DWORD size) { return GetSystemWindowsDirectoryW(buffer, size); });
  return directory ? wtf8FromWide(*directory) : std::string();
}

void Win32Platform::runAndWait(const std::string& program, const std::string& commandLine) {
  // The child's standard streams all go to the null device: its output is of
  // no interest, and it must never stop to read from our console. The handle
  // is made inheritable at creation, because only inheritable handles can be
  // given to a child as its standard handles.
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.bInheritHandle = TRUE;
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.valid()) {
    return;
  }

  // lpApplicationName is the full path the caller has already found: with it
  // CreateProcessW does no searching of its own (its search would look in the
  // current directory and our own directory first). The command line must be
  // a writable buffer: CreateProcessW may modify it in place.
  const std::wstring wideProgram = wideFromWtf8(program);
  std::wstring wideCommandLine = wideFromWtf8(commandLine);

  // The child ends with us. Were we ended while we wait for it (Ctrl+C, a
  // closed window, a fleet tool's timeout), a `reg` left running would go on
  // to delete the registration of an uninstaller that never finished: the
  // registration would be gone and our file still in the installation
  // folder, where nothing names it any more. The child joins the job as it
  // is created (Windows 10 and later), so there is no moment at which we
  // could be ended and leave it outside: a child started suspended and ended
  // with us before its assignment would stay suspended for good, holding its
  // working directory. Where that is refused, the child starts suspended and
  // goes into the job before it runs, so nothing it starts escapes either.
  // Where the job cannot be made or the child not put in it (a job of ours
  // that forbids it, on an old system), the child simply runs, as any child.
  UniqueHandle job = makeKillOnCloseJob();
  std::optional<ChildProcess> child;
  if (job.valid()) {
    child = startChild(wideProgram, wideCommandLine, nul.get(), job.get(), JoinJob::AtCreation);
  }
  if (!child) {
    child =
        startChild(wideProgram, wideCommandLine, nul.get(), job.get(), JoinJob::AfterSuspension);
    if (!child) {
      return;
    }
    if (job.valid() && AssignProcessToJobObject(job.get(), child->process.get()) == 0) {
      job.reset();
    }
    if (ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
      // Never to run: not worth waiting for.
      TerminateProcess(child->process.get(), 1);
      return;
    }
  }
  // Our copy of NUL is not needed while we wait; the child has its own.
  nul.reset();
  child->thread.reset();
  WaitForSingleObject(child->process.get(), INFINITE);
  // Closing the job now ends only what the child may have left running in it.
}

}  // namespace nuvra

// Starts one program the way the benchmark needs it and times it from the
// Windows side: the clock runs from just before CreateProcessW until the
// process has ended, so Wine's start-up of this launcher is not counted, while
// the start-up of the program itself (which every contender pays) is.
//
//   launch.exe [--env NAME=VALUE]... [--output] -- PROGRAM [ARGUMENT]...
//
// The child gets exactly the given environment (plus SystemRoot, which
// Windows' own DLLs expect), standard streams on NUL unless --output is
// given, and the launcher's working directory. It prints
// "<seconds> <exit status>".

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "program_search.h"
#include "win32_support.h"

namespace {

int usage() {
  (void)std::fputs("usage: launch.exe [--env NAME=VALUE]... [--output] -- PROGRAM [ARGUMENT]...\n",
                   stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> environment{L"SystemRoot=C:\\windows"};
  bool showOutput = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--") {
      ++i;
      break;
    }
    if (argument == L"--env" && i + 1 < argc) {
      environment.emplace_back(argv[++i]);
    } else if (argument == L"--output") {
      showOutput = true;
    } else {
      return usage();
    }
  }
  if (i >= argc) {
    return usage();
  }
  const std::vector<std::string> childArgv = nuvra::argumentsFromWide(argc - i, argv + i);
  const std::wstring program = argv[i];
  std::wstring commandLine = nuvra::wideFromWtf8(nuvra::buildCommandLine(childArgv));

  std::wstring block;
  for (const std::wstring& variable : environment) {
    block += variable;
    block += L'\0';
  }
  block += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  nuvra::UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = showOutput ? GetStdHandle(STD_OUTPUT_HANDLE) : nul.get();
  startup.hStdError = showOutput ? GetStdHandle(STD_ERROR_HANDLE) : nul.get();

  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER end;
  QueryPerformanceFrequency(&frequency);
  PROCESS_INFORMATION process{};
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process)) {
    (void)std::fprintf(stderr, "launch: CreateProcessW failed with error %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const double seconds =
      static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("%.6f %lu\n", seconds, status);
  return 0;
}

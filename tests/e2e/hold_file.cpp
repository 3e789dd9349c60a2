// Holds a file open the way another program would, for the end-to-end tests
// of the removal: opened with no sharing at all (neither reading, writing nor
// deleting by anyone else), for a given time, then let go.
//
//   hold_file.exe PATH MILLISECONDS
//
// It writes "held\n" to standard output once the file is open, so that the
// test starts the uninstaller only then, and exits 0 after letting go (1 when
// the file could not be opened).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    return 2;
  }
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 1;
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  CloseHandle(file);
  return 0;
}

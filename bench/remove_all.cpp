// The reference remover: what a developer gets from the C++ standard library
// in one line, std::filesystem::remove_all, built with the same compiler and
// flags as the uninstaller.
//
//   remove_all.exe PATH     (exit status 0 when the tree is gone)

#include <filesystem>
#include <system_error>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    return 2;
  }
  std::error_code error;
  std::filesystem::remove_all(argv[1], error);
  return error ? 1 : 0;
}

// The floor for a tiny run: a hello-world program built with the uninstaller's
// compiler, flags and static runtime. Whatever an uninstaller run on a missing
// installation costs beyond this is the program's own.

#include <cstdio>

int wmain() {
  // A hello world that cannot report a failed write either.
  (void)std::fputs("hello, world\n", stdout);
  return 0;
}

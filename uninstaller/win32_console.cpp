// The standard streams on Win32: UTF-16 to and from a console, UTF-8 bytes
// to and from anything else, and what Ctrl+C does while the question waits
// and once the run has gone ahead.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "deadline.h"
#include "interrupt_phase.h"
#include "win32_clock.h"
#include "win32_platform.h"
#include "win32_support.h"

namespace nuvra {
namespace {

// A standard handle as the process got it; nullopt when there is none. A
// process without a console (started detached, or from a service) has null
// here, and GetStdHandle reports its own failure as INVALID_HANDLE_VALUE.
std::optional<HANDLE> standardHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  return handle;
}

// GetConsoleMode succeeds only on a console input or screen-buffer handle,
// which makes it the reliable test (GetFileType says FILE_TYPE_CHAR for NUL
// and serial ports too).
bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void writeConsole(HANDLE handle, std::string_view utf8) {
  const std::wstring text = wideFromWtf8(utf8);
  std::size_t offset = 0;
  while (offset < text.size()) {
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(handle, text.data() + offset,
                                  static_cast<DWORD>(text.size() - offset), &written, nullptr);
    if (ok == 0 || written == 0) {
      return;
    }
    offset += written;
  }
}

void writeBytes(HANDLE handle, std::string_view bytes) {
  // A pipe may accept less than asked for; keep going until all is out or the
  // other end is gone. A failure (a closed pipe, a full disk) ends the write:
  // there is nowhere else to report it.
  constexpr std::size_t kMaxChunk = 1u << 30;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t count = std::min(bytes.size() - offset, kMaxChunk);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(handle, bytes.data() + offset, static_cast<DWORD>(count), &written, nullptr);
    if (ok == 0 || written == 0) {
      return;
    }
    offset += written;
  }
}

// The buffer of one ReadConsoleW call: a typed line of any sensible length. A
// longer line is simply delivered by the following calls.
constexpr DWORD kConsoleLine = 1024;

// Ctrl+C and Ctrl+Break while the question waits, and after it (see
// interrupt_phase.h): an interrupt left to the system's default ends the
// process once the status line of the removal is wiped.
InterruptPhase phase;

// What the handler's waits are timed by.
Win32Clock handlerClock;

// The read in progress, for the handler to cancel. `reading` is set, under
// the lock, only after the phase has been checked, so that an interrupt
// either is seen by the reader before it starts or finds it reading. Nothing
// but that read is ever cancelled.
SRWLOCK readLock = SRWLOCK_INIT;
HANDLE readingThread = nullptr;  // the thread that asks, once known
bool reading = false;

// Ends the console read in progress, if any: the console itself ends a line
// read on Ctrl+C, but not on Ctrl+Break. Between the reader's check and its
// entering ReadConsoleW there is nothing yet to cancel; the handler tries
// again until the read has begun, or ended. A read that cannot be cancelled
// at all still ends with the line, and counts as interrupted then.
void cancelRead() {
  Deadline deadline(handlerClock, std::chrono::seconds(1));
  do {
    AcquireSRWLockExclusive(&readLock);
    const bool done =
        !reading || CancelSynchronousIo(readingThread) != 0 || GetLastError() != ERROR_NOT_FOUND;
    ReleaseSRWLockExclusive(&readLock);
    if (done) {
      return;
    }
  } while (deadline.waitAMoment());
}

// Writes to a console screen, and the wipe that an interrupt writes before
// the process ends: one at a time, so that the wipe cannot fall inside a
// write, and nothing after the wipe, which would show again what it wiped.
SRWLOCK screenLock = SRWLOCK_INIT;
std::string interruptWipe;  // see Platform::wipeOnInterrupt
std::atomic<bool> ending{false};

std::atomic<bool> handlerInstalled{false};
BOOL WINAPI onInterrupt(DWORD event);

void installInterruptHandler() {
  if (!handlerInstalled.exchange(true)) {
    SetConsoleCtrlHandler(onInterrupt, TRUE);
  }
}

// The process is about to be ended by the system's default handler, which
// writes nothing: a status line left on the screen would have the shell's
// next output join it. A write in progress is waited for a moment; one
// stuck (a console whose output the user has paused by selecting text)
// does not keep the process from ending.
void wipeBeforeTheEnd() {
  Deadline deadline(handlerClock, std::chrono::milliseconds(500));
  do {
    if (TryAcquireSRWLockExclusive(&screenLock) != 0) {
      if (!ending.exchange(true) && !interruptWipe.empty()) {
        HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && isConsole(handle)) {
          writeConsole(handle, interruptWipe);
        }
      }
      ReleaseSRWLockExclusive(&screenLock);
      return;
    }
  } while (deadline.waitAMoment());
  ending = true;
}

BOOL WINAPI onInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing the console, logging off: the default applies
  }
  if (!phase.interrupt()) {
    // Going ahead, or never asked: the process ends, with the screen clean.
    wipeBeforeTheEnd();
    return FALSE;
  }
  cancelRead();
  return TRUE;
}

std::optional<std::string> readConsoleLine(HANDLE handle) {
  // In the console's default (cooked) mode ReadConsoleW returns once Enter is
  // pressed, with the line editing done by the console and the text in UTF-16,
  // independent of the console code page. It returns at most one line, and
  // of a longer line the first kConsoleLine characters; the rest stays for
  // the next call. An interrupt ends it with nothing read.
  AcquireSRWLockExclusive(&readLock);
  const bool interrupted = phase.interrupted();
  reading = !interrupted && readingThread != nullptr;
  ReleaseSRWLockExclusive(&readLock);
  if (interrupted) {
    return std::nullopt;
  }
  std::wstring buffer(kConsoleLine, L'\0');
  DWORD read = 0;
  const BOOL ok = ReadConsoleW(handle, buffer.data(), kConsoleLine, &read, nullptr);
  AcquireSRWLockExclusive(&readLock);
  reading = false;
  ReleaseSRWLockExclusive(&readLock);
  if (ok == 0 || read == 0 || phase.interrupted()) {
    return std::nullopt;
  }
  buffer.resize(read);
  return wtf8FromWide(buffer);
}

std::optional<std::string> readOneByte(HANDLE handle) {
  // From a pipe or a file we take a single byte per call. Reading a block
  // would swallow what follows the answer, and in a script like
  //   (uninstall & other) < answers.txt
  // that input belongs to the next program, which shares the handle and its
  // file position. The answer is a few bytes, so the cost does not matter.
  char byte = 0;
  DWORD read = 0;
  if (ReadFile(handle, &byte, 1, &read, nullptr) == 0 || read == 0) {
    // ERROR_BROKEN_PIPE is how a pipe reports that the writer has closed it:
    // the end of input, the same as zero bytes from a file.
    return std::nullopt;
  }
  return std::string(1, byte);
}
}  // namespace

void Win32Platform::write(StdStream stream, std::string_view utf8) {
  if (utf8.empty()) {
    return;
  }
  const std::optional<HANDLE> handle =
      standardHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!handle) {
    return;
  }
  if (ending) {
    return;  // an interrupt is ending the process; its wipe was the last word
  }
  // A console gets UTF-16 through WriteConsoleW, which shows every character
  // whatever the console's code page is; WriteFile to a console would go
  // through that code page (often 437 or 850) and garble anything non-ASCII.
  // A file or a pipe gets the UTF-8 bytes unchanged: no C runtime in between,
  // so no buffering and no "\n" to "\r\n" translation.
  if (isConsole(*handle)) {
    AcquireSRWLockExclusive(&screenLock);
    if (!ending) {
      writeConsole(*handle, utf8);
    }
    ReleaseSRWLockExclusive(&screenLock);
  } else {
    writeBytes(*handle, utf8);
  }
}

std::optional<std::string> Win32Platform::readInput() {
  const std::optional<HANDLE> handle = standardHandle(STD_INPUT_HANDLE);
  if (!handle) {
    return std::nullopt;
  }
  if (isConsole(*handle)) {
    return readConsoleLine(*handle);
  }
  return readOneByte(*handle);
}

bool Win32Platform::inputIsConsole() {
  const std::optional<HANDLE> handle = standardHandle(STD_INPUT_HANDLE);
  return handle && isConsole(*handle);
}

bool Win32Platform::outputIsConsole() {
  const std::optional<HANDLE> handle = standardHandle(STD_OUTPUT_HANDLE);
  return handle && isConsole(*handle);
}

void Win32Platform::catchInterrupts() {
  AcquireSRWLockExclusive(&readLock);
  // GetCurrentThread is a pseudo handle that means "the caller" to whoever
  // uses it; the handler runs on another thread and needs a real one.
  HANDLE thread = nullptr;
  if (readingThread == nullptr &&
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                      FALSE, DUPLICATE_SAME_ACCESS) != 0) {
    readingThread = thread;
  }
  ReleaseSRWLockExclusive(&readLock);
  phase.ask();
  installInterruptHandler();
}

bool Win32Platform::releaseInterrupts() { return phase.goAhead(); }

void Win32Platform::wipeOnInterrupt(std::string_view utf8) {
  AcquireSRWLockExclusive(&screenLock);
  interruptWipe = utf8;
  ReleaseSRWLockExclusive(&screenLock);
  // Only the handler can write it: without one the default handler ends
  // the process at once (a headless run has none until now).
  if (!utf8.empty()) {
    installInterruptHandler();
  }
}

}  // namespace nuvra

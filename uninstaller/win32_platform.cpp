// The platform interface on Win32: the only file of the program that talks to
// Windows directly. Everything here works on UTF-16 ("W") functions; the core's
// WTF-8 texts are converted at this boundary and nowhere else, so that any name
// Windows can store, including unpaired surrogates, survives the round trip.

#include "win32_platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "paths.h"
#include "platform.h"
#include "text.h"
#include "win32_handle.h"

namespace nuvra {

// wchar_t is a 16-bit UTF-16 code unit on Windows, the same as char16_t, but
// the two are distinct types; copying instead of casting the pointer keeps the
// compiler's aliasing rules intact. The cost is nothing next to a system call.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 code units");

std::string wtf8FromWide(std::wstring_view wide) {
  std::u16string utf16(wide.size(), u'\0');
  std::transform(wide.begin(), wide.end(), utf16.begin(),
                 [](wchar_t c) { return static_cast<char16_t>(c); });
  return wtf8FromUtf16(utf16);
}

namespace {

// ---------------------------------------------------------------------------
// Text at the boundary
// ---------------------------------------------------------------------------

std::wstring wideFromWtf8(std::string_view wtf8) {
  const std::u16string utf16 = utf16FromWtf8(wtf8);
  std::wstring wide(utf16.size(), L'\0');
  std::transform(utf16.begin(), utf16.end(), wide.begin(),
                 [](char16_t c) { return static_cast<wchar_t>(c); });
  return wide;
}

// The form in which a path is handed to the file-system functions. An absolute
// path gets the \\?\ prefix, which does two things: it lifts the MAX_PATH (260)
// limit, so a deep tree is reachable whatever the machine's long-path policy,
// and it turns off the Win32 path rewriting that would otherwise strip trailing
// dots and spaces from every element and treat names like "nul" or "con" as
// devices. Without it a file named "x." could neither be found nor deleted. A
// relative path (which the core should never pass here) is left to the normal
// rules, since \\?\ in front of it would name something else entirely.
std::wstring widePath(const std::string& path) {
  if (isAbsolutePath(path)) {
    return wideFromWtf8(extendedLengthPath(path));
  }
  return wideFromWtf8(path);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

SystemError systemError(DWORD code) {
  SystemError error;
  error.code = static_cast<std::uint32_t>(code);

  // The system's own text, in the user's language (language 0 lets Windows pick).
  // IGNORE_INSERTS because some messages carry %1-style placeholders that we have
  // no arguments for.
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length != 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // Windows messages end in "\r\n" (some with a space before it); the core
    // places the text inside its own lines. A final period is part of the text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.remove_suffix(1);
    }
    error.message = wtf8FromWide(text);
  }
  if (buffer != nullptr) {
    LocalFree(buffer);
  }
  if (error.message.empty()) {
    error.message = "Windows error " + std::to_string(code);
  }
  return error;
}

// Must be called right after the failing call, before anything else can
// overwrite the thread's last-error value.
SystemError lastSystemError() { return systemError(GetLastError()); }

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// File system
// ---------------------------------------------------------------------------

// GetFileAttributesW and the find functions describe a reparse point itself,
// never its target: they do not open the file, they read its directory entry.
// Any reparse point (junction, symbolic link, volume mount point, or a
// third-party tag) is therefore reported as a link, with the directory bit
// telling the remover whether RemoveDirectoryW or DeleteFileW takes the link
// away. This is what keeps the tree removal from ever descending into a link.
NodeInfo nodeInfoFromAttributes(DWORD attributes) {
  NodeInfo info;
  info.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.type = NodeType::Link;
  } else if (info.isDirectory) {
    info.type = NodeType::Directory;
  } else {
    info.type = NodeType::File;
  }
  return info;
}

bool isDotOrDotDot(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') ||
         (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

class Win32DirectoryReader final : public DirectoryReader {
 public:
  // An enumeration with nothing in it.
  Win32DirectoryReader() = default;
  // An enumeration whose first entry FindFirstFileExW has already returned.
  Win32DirectoryReader(HANDLE find, const WIN32_FIND_DATAW& first)
      : find_(find), current_(first), havePending_(true) {}

  ~Win32DirectoryReader() override {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
    }
  }
  Win32DirectoryReader(const Win32DirectoryReader&) = delete;
  Win32DirectoryReader& operator=(const Win32DirectoryReader&) = delete;

  std::optional<DirEntry> next(std::optional<SystemError>& error) override {
    while (find_ != INVALID_HANDLE_VALUE) {
      if (!havePending_) {
        if (FindNextFileW(find_, &current_) == 0) {
          const DWORD code = GetLastError();
          if (code != ERROR_NO_MORE_FILES) {
            error = systemError(code);
          }
          finish();
          return std::nullopt;
        }
      }
      havePending_ = false;
      if (isDotOrDotDot(current_.cFileName)) {
        continue;
      }
      return DirEntry{wtf8FromWide(current_.cFileName),
                      nodeInfoFromAttributes(current_.dwFileAttributes)};
    }
    return std::nullopt;
  }

 private:
  // Closing the search as soon as it has ended lets the caller remove the
  // directory itself while this object is still alive.
  void finish() {
    if (find_ != INVALID_HANDLE_VALUE) {
      FindClose(find_);
      find_ = INVALID_HANDLE_VALUE;
    }
  }

  HANDLE find_ = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW current_{};
  bool havePending_ = false;
};

// GetFullPathNameW with a buffer that grows to whatever the result needs, so a
// current directory beyond MAX_PATH works too.
std::optional<std::wstring> fullPathName(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Too small: `length` is the size needed, terminator included.
    buffer.resize(length);
  }
}

// The entries of `path` whose names match `namePattern`.
Result<std::unique_ptr<DirectoryReader>> searchDirectory(const std::string& path,
                                                         std::string_view namePattern,
                                                         const char* operation) {
  std::wstring pattern = widePath(path);
  // A \\?\ path is taken literally, so "C:\" + "\*" would ask for an empty
  // element: only add the separator when it is not there yet.
  if (pattern.empty() || pattern.back() != L'\\') {
    pattern.push_back(L'\\');
  }
  pattern += wideFromWtf8(namePattern);

  // FindExInfoBasic skips the 8.3 short names we never use (cheaper on
  // volumes that still generate them); LARGE_FETCH asks for bigger batches
  // per kernel round trip, which matters for trees of thousands of files.
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      // Nothing matched "*" at all: a root directory without entries has
      // not even "." and "..".
      return std::unique_ptr<DirectoryReader>(std::make_unique<Win32DirectoryReader>());
    }
    return Error::fromSystem(operation, path, systemError(code));
  }
  return std::unique_ptr<DirectoryReader>(std::make_unique<Win32DirectoryReader>(find, data));
}

class Win32FileSystem final : public FileSystem {
 public:
  // A relative path is resolved by asking Windows only for the base it is
  // relative to (the current directory, the current directory of another
  // drive for "D:x", or the current drive's root for "\x") and appending the
  // rest as written. GetFullPathNameW on the whole path would also rewrite the
  // elements: strip trailing dots and spaces, fold "..", turn "nul" into a
  // device, which would then address a different file than the one named.
  Result<std::string> absolutePath(const std::string& path) override {
    if (isAbsolutePath(path)) {
      return path;
    }
    std::wstring wide = wideFromWtf8(path);
    std::wstring base;
    std::wstring rest;
    if (!wide.empty() && (wide[0] == L'\\' || wide[0] == L'/')) {
      base = L"\\";
      rest = wide.substr(1);
    } else if (wide.size() >= 2 && wide[1] == L':') {
      base = wide.substr(0, 2);
      rest = wide.substr(2);
    } else {
      base = L".";
      rest = std::move(wide);
    }
    std::optional<std::wstring> full = fullPathName(base);
    if (!full) {
      return Error::fromSystem("resolve", path, lastSystemError());
    }
    if (!rest.empty()) {
      if (full->back() != L'\\' && full->back() != L'/') {
        full->push_back(L'\\');
      }
      full->append(rest);
    }
    return wtf8FromWide(*full);
  }

  Result<NodeInfo> stat(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return NodeInfo{};
      }
      return Error::fromSystem("stat", path, systemError(code));
    }
    return nodeInfoFromAttributes(attributes);
  }

  Result<std::unique_ptr<DirectoryReader>> openDirectory(const std::string& path) override {
    return searchDirectory(path, "*", "open directory");
  }

  Result<std::unique_ptr<DirectoryReader>> findEntries(const std::string& directory,
                                                       std::string_view pattern) override {
    return searchDirectory(directory, pattern, "find");
  }

  std::optional<SystemError> moveFile(const std::string& from, const std::string& to) override {
    // No MOVEFILE_COPY_ALLOWED: a copy would leave the original behind (a
    // running program's file cannot be deleted), so another volume is a
    // failure. No MOVEFILE_REPLACE_EXISTING: nothing of anyone's is replaced.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), 0) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> createDirectory(const std::string& path) override {
    if (CreateDirectoryW(widePath(path).c_str(), nullptr) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::string longPathName(const std::string& path) override {
    if (!isAbsolutePath(path)) {
      return path;
    }
    const std::wstring wide = widePath(path);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetLongPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        return path;  // it does not exist (yet), or cannot be read: as given
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        break;
      }
      buffer.resize(length);
    }
    std::string longForm = wtf8FromWide(buffer);
    // The \\?\ prefix came from widePath, not from the caller: take it off
    // again, so the path keeps the form it was given in.
    if (!path.starts_with("\\\\?\\") && longForm.starts_with("\\\\?\\")) {
      longForm =
          longForm.starts_with("\\\\?\\UNC\\") ? "\\\\" + longForm.substr(8) : longForm.substr(4);
    }
    return longForm;
  }

  Result<std::string> currentDirectory() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
      if (length == 0) {
        return Error::fromSystem("current directory", {}, lastSystemError());
      }
      if (length < buffer.size()) {
        buffer.resize(length);
        return wtf8FromWide(buffer);
      }
      buffer.resize(length);
    }
  }

  std::optional<SystemError> setCurrentDirectory(const std::string& path) override {
    // The plain form: SetCurrentDirectoryW does not take every \\?\ path,
    // and the current directory is later shown to children as it was set.
    if (SetCurrentDirectoryW(wideFromWtf8(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> deleteFile(const std::string& path) override {
    // DeleteFileW on a symbolic link deletes the link, not its target.
    if (DeleteFileW(widePath(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> removeDirectory(const std::string& path) override {
    // On a junction or directory symbolic link RemoveDirectoryW removes the
    // link itself and leaves the target and its contents alone.
    if (RemoveDirectoryW(widePath(path).c_str()) == 0) {
      return lastSystemError();
    }
    return std::nullopt;
  }

  std::optional<SystemError> removeReadOnly(const std::string& path, EntryKind kind) override {
    // DeleteFileW and RemoveDirectoryW refuse a read-only entry with "access
    // denied", even for an administrator. Everything happens on one handle:
    // clearing the attribute and marking the entry for deletion there costs
    // fewer trips to the file system than SetFileAttributesW followed by a
    // second deletion by name, and it cannot touch a different file that was
    // put in its place in between. The entry goes when the handle closes.
    // OPEN_REPARSE_POINT: a link is removed itself, never what it points to;
    // BACKUP_SEMANTICS is what lets CreateFileW open a directory at all.
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    if (kind == EntryKind::Directory) {
      flags |= FILE_FLAG_BACKUP_SEMANTICS;
    }
    const UniqueHandle handle(CreateFileW(widePath(path).c_str(),
                                          DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
      return lastSystemError();
    }
    FILE_BASIC_INFO original{};
    if (GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &original, sizeof(original)) ==
        0) {
      return lastSystemError();
    }
    // Only the attributes change: zero times mean "leave as they are". The
    // other attributes (hidden, system, archive...) stay; an attribute set of
    // zero is not accepted and must be written as FILE_ATTRIBUTE_NORMAL.
    const auto setAttributes = [&](DWORD attributes) {
      FILE_BASIC_INFO update{};
      update.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
      return SetFileInformationByHandle(handle.get(), FileBasicInfo, &update, sizeof(update)) != 0;
    };
    const bool wasReadOnly = (original.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (wasReadOnly && !setAttributes(original.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      return lastSystemError();
    }
    // Its one member is named DeleteFile, which <windows.h> turns into a macro.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                   sizeof(disposition)) == 0) {
      const SystemError failure = lastSystemError();
      if (wasReadOnly) {
        setAttributes(original.FileAttributes);
      }
      return failure;
    }
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------
// Standard streams
// ---------------------------------------------------------------------------

// WriteConsoleW is given the text in slices: old consoles limited one call to
// a 64 KB shared buffer. A slice never ends between the two halves of a
// surrogate pair, which the console would show as two broken characters.
constexpr std::size_t kConsoleSlice = 8192;

void writeConsole(HANDLE handle, std::string_view utf8) {
  const std::wstring text = wideFromWtf8(utf8);
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t count = std::min(text.size() - offset, kConsoleSlice);
    const wchar_t last = text[offset + count - 1];
    if (count > 1 && offset + count < text.size() && last >= 0xD800 && last <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    const BOOL ok =
        WriteConsoleW(handle, text.data() + offset, static_cast<DWORD>(count), &written, nullptr);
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

// Ctrl+C and Ctrl+Break while the question waits. The handler runs on a
// thread of its own that the system starts; it records the interrupt and
// cancels the read pending on the thread that asked, so that the read ends
// whichever key it was (the console itself ends a line read on Ctrl+C only).
std::atomic<bool> interrupted{false};
std::atomic<HANDLE> readingThread{nullptr};

BOOL WINAPI endInputOnInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing the console, logging off: the default applies
  }
  interrupted = true;
  if (HANDLE thread = readingThread.load(); thread != nullptr) {
    CancelSynchronousIo(thread);
  }
  return TRUE;
}

std::optional<std::string> readConsoleLine(HANDLE handle) {
  // In the console's default (cooked) mode ReadConsoleW returns once Enter is
  // pressed, with the line editing done by the console and the text in UTF-16,
  // independent of the console code page. It returns at most one line, and
  // of a longer line the first kConsoleLine characters; the rest stays for
  // the next call. An interrupt ends it with nothing read.
  if (interrupted) {
    return std::nullopt;
  }
  std::wstring buffer(kConsoleLine, L'\0');
  DWORD read = 0;
  if (ReadConsoleW(handle, buffer.data(), kConsoleLine, &read, nullptr) == 0 || read == 0 ||
      interrupted) {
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

// ---------------------------------------------------------------------------
// Child processes
// ---------------------------------------------------------------------------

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

  // Room for one attribute. False when the system has no attribute lists.
  bool initialize() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) {
      return false;
    }
    storage_ = std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1);
    if (InitializeProcThreadAttributeList(get(), 1, 0, &size) == 0) {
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

// CREATE_NO_WINDOW: the child is a console program whose streams all go to
// NUL. Without the flag, a run of ours that has no console (started detached
// or from a GUI) would make Windows open a console window for the child that
// flashes up and vanishes; with it the child gets a console without a window
// and never writes into ours either. CREATE_UNICODE_ENVIRONMENT only states
// how an environment block would be encoded; we pass none, so the child
// inherits our environment as it is.
constexpr DWORD kCreationFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;

// Starts the child with NUL as its standard streams. `inheritOnly`, when
// given, limits inheritance to the handles it lists; without it the child
// inherits every inheritable handle of ours.
std::optional<ChildProcess> startChild(const std::wstring& program, std::wstring& commandLine,
                                       HANDLE nul, LPPROC_THREAD_ATTRIBUTE_LIST inheritOnly) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inheritOnly != nullptr ? sizeof(startup) : sizeof(startup.StartupInfo);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = nul;
  startup.StartupInfo.hStdError = nul;
  startup.lpAttributeList = inheritOnly;
  const DWORD flags = kCreationFlags | (inheritOnly != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);

  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                     nullptr, &startup.StartupInfo, &info) == 0) {
    return std::nullopt;
  }
  return ChildProcess{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

// Starts the child with exactly one inherited handle. bInheritHandles=TRUE on
// its own would hand the child every inheritable handle in this process, such
// as the pipe our own parent may have given us as standard output: a child
// holding a copy of that pipe keeps the parent waiting for end-of-file until
// the child is gone. PROC_THREAD_ATTRIBUTE_HANDLE_LIST (Windows Vista and
// later) narrows inheritance down to the handles listed, here only NUL.
// nullopt when the system refused the handle list itself; a child that did
// not start for any other reason comes back as a start result without one.
std::optional<std::optional<ChildProcess>> startWithHandleList(const std::wstring& program,
                                                               std::wstring& commandLine,
                                                               HANDLE nul) {
  AttributeList attributes;
  if (!attributes.initialize()) {
    return std::nullopt;
  }
  // The list keeps a pointer to the handle array, so it has to stay alive
  // until CreateProcessW has returned.
  HANDLE inherited[] = {nul};
  if (UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof(inherited), nullptr, nullptr) == 0) {
    return std::nullopt;
  }
  return startChild(program, commandLine, nul, attributes.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// Win32Platform
// ---------------------------------------------------------------------------

Win32Platform::Win32Platform() : fileSystem_(std::make_unique<Win32FileSystem>()) {}

Win32Platform::~Win32Platform() = default;

std::string Win32Platform::environmentVariable(std::string_view name) {
  const std::wstring wideName = wideFromWtf8(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Unset (ERROR_ENVVAR_NOT_FOUND) and set-but-empty both read as empty.
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return wtf8FromWide(buffer);
    }
    // Too small: `length` is the size needed, terminator included. Another
    // thread could grow the value between calls, hence the loop.
    buffer.resize(length);
  }
}

void Win32Platform::write(StdStream stream, std::string_view utf8) {
  if (utf8.empty()) {
    return;
  }
  const std::optional<HANDLE> handle =
      standardHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!handle) {
    return;
  }
  // A console gets UTF-16 through WriteConsoleW, which shows every character
  // whatever the console's code page is; WriteFile to a console would go
  // through that code page (often 437 or 850) and garble anything non-ASCII.
  // A file or a pipe gets the UTF-8 bytes unchanged: no C runtime in between,
  // so no buffering and no "\n" to "\r\n" translation.
  if (isConsole(*handle)) {
    writeConsole(*handle, utf8);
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

FileSystem& Win32Platform::fileSystem() { return *fileSystem_; }

bool Win32Platform::inputIsConsole() {
  const std::optional<HANDLE> handle = standardHandle(STD_INPUT_HANDLE);
  return handle && isConsole(*handle);
}

void Win32Platform::setInterruptPolicy(InterruptPolicy policy) {
  if (policy == InterruptPolicy::EndInput) {
    HANDLE thread = nullptr;
    // GetCurrentThread is a pseudo handle that means "the caller" to whoever
    // uses it; the handler runs on another thread and needs a real one.
    if (readingThread.load() == nullptr &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS) != 0) {
      readingThread = thread;
    }
    SetConsoleCtrlHandler(endInputOnInterrupt, TRUE);
  } else {
    SetConsoleCtrlHandler(endInputOnInterrupt, FALSE);
  }
}

std::optional<std::string> Win32Platform::ownImagePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    // A result that fills the buffer may be cut short: grow and ask again.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The loader keeps the path the program was started under, which may be
  // written in short 8.3 names.
  return fileSystem_->longPathName(wtf8FromWide(buffer));
}

std::uint32_t Win32Platform::processId() { return GetCurrentProcessId(); }

std::string Win32Platform::systemDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  buffer.resize(length < buffer.size() ? length : 0);
  return wtf8FromWide(buffer);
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

  std::optional<std::optional<ChildProcess>> started =
      startWithHandleList(wideProgram, wideCommandLine, nul.get());
  if (!started) {
    // Only a system that refuses the handle list gets plain inheritance,
    // which also passes on any other inheritable handle we hold. A program
    // that failed to start is not tried a second time with more handles.
    started = startChild(wideProgram, wideCommandLine, nul.get(), nullptr);
  }
  if (!*started) {
    return;
  }
  ChildProcess child = std::move(**started);
  // Our copy of NUL is not needed while we wait; the child has its own.
  nul.reset();
  child.thread.reset();
  WaitForSingleObject(child.process.get(), INFINITE);
}

}  // namespace nuvra

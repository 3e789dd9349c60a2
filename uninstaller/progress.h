// The status line of a long removal on the console.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace nuvra {

// How many entries are gone so far, for a removal that takes a while: shown
// only on a console screen and only once the removal has run for a second,
// rewritten in place a few times a second, and wiped before anything else is
// written, or before Ctrl+C ends the process. Files and pipes get nothing,
// and the console is left holding exactly the lines it would hold without it.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kQuietFor{1000};
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit ProgressLine(Platform& platform);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(std::uint64_t removed);
  // Wipes the line, if it was shown, and leaves the cursor where it began.
  void clear();

 private:
  static std::string wipe(std::size_t width);

  Platform& platform_;
  bool console_;
  std::chrono::milliseconds start_{0};
  std::chrono::milliseconds shownAt_{0};
  std::size_t width_ = 0;  // of the longest text shown; 0 while nothing is
};

}  // namespace nuvra

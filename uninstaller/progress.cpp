#include "progress.h"

#include <algorithm>
#include <string>

#include "messages.h"

namespace nuvra {

ProgressLine::ProgressLine(Platform& platform)
    : platform_(platform), console_(platform.outputIsConsole()) {
  if (console_) {
    start_ = platform.clock().now();
  }
}

void ProgressLine::update(std::uint64_t removed) {
  if (!console_) {
    return;
  }
  const std::chrono::milliseconds now = platform_.clock().now();
  if (now - start_ < kQuietFor || (width_ != 0 && now - shownAt_ < kInterval)) {
    return;
  }
  // A carriage return takes the cursor back to the start of the line, so the
  // new count covers the old; the count only grows, so nothing of the old
  // text is left over.
  const std::string text = removalProgressMessage(removed);
  platform_.write(StdStream::Output, "\r" + text);
  width_ = std::max(width_, text.size());
  shownAt_ = now;
}

void ProgressLine::clear() {
  if (width_ == 0) {
    return;
  }
  // Spaces over the text, and the cursor back at the start: what is written
  // next takes the line as if nothing had been there.
  platform_.write(StdStream::Output, "\r" + std::string(width_, ' ') + "\r");
  width_ = 0;
}

}  // namespace nuvra

#include "progress.h"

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
  // Ctrl+C ends the process from another thread at any moment, and the
  // shell's next output would then join the count on its line. So the wipe
  // for the line about to be shown is handed over before it shows: an
  // interrupt that comes first wipes a line that is still empty.
  if (text.size() > width_) {
    width_ = text.size();
    platform_.wipeOnInterrupt(wipe(width_));
  }
  platform_.write(StdStream::Output, "\r" + text);
  shownAt_ = now;
}

void ProgressLine::clear() {
  if (width_ == 0) {
    return;
  }
  platform_.write(StdStream::Output, wipe(width_));
  // Only now: an interrupt just before the wipe above still wipes.
  platform_.wipeOnInterrupt("");
  width_ = 0;
}

std::string ProgressLine::wipe(std::size_t width) {
  // Spaces over the text, and the cursor back at the start: what is written
  // next takes the line as if nothing had been there.
  return "\r" + std::string(width, ' ') + "\r";
}

}  // namespace nuvra

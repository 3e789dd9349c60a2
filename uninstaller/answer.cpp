#include "answer.h"

#include <algorithm>

#include "text.h"

namespace nuvra {
namespace {

// No answer longer than this can accept; reading stops there, so a flood on
// standard input costs neither time nor memory.
constexpr std::size_t kLongestUsefulWord = 16;

// The character that a complete sequence (or a lone byte) stands for; what
// is not valid UTF-8 counts as U+FFFD, an ordinary non-blank character.
char32_t characterOf(std::string_view raw) {
  char32_t c = 0;
  return decodeCharacter(raw, 0, c) == raw.size() ? c : 0xFFFD;
}

}  // namespace

void AnswerScanner::consume(char32_t c, std::string_view raw) {
  const bool blank = isUnicodeSpace(c);
  if (state_ == State::BeforeWord) {
    if (c == '\n') {
      state_ = State::Done;
    } else if (!blank) {
      state_ = State::InWord;
      word_.append(raw);
    }
    return;
  }
  if (blank) {
    state_ = State::Done;
    return;
  }
  word_.append(raw);
  if (word_.size() > kLongestUsefulWord) {
    state_ = State::Done;
  }
}

bool AnswerScanner::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (state_ == State::Done) {
      break;
    }
    pending_ += byte;
    const std::size_t wanted = utf8SequenceLength(static_cast<unsigned char>(pending_[0]));
    const bool brokenEarly =
        pending_.size() > 1 && (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (brokenEarly) {
      // The sequence stopped short: its start stands alone and the byte that
      // broke it begins anew.
      const std::string head = pending_.substr(0, pending_.size() - 1);
      pending_.erase(0, pending_.size() - 1);
      consume(0xFFFD, head);
      if (state_ == State::Done) {
        break;
      }
      if (utf8SequenceLength(static_cast<unsigned char>(pending_[0])) > 1) {
        continue;
      }
    } else if (pending_.size() < wanted) {
      continue;
    }
    consume(characterOf(pending_), pending_);
    pending_.clear();
  }
  return state_ == State::Done;
}

void AnswerScanner::finish() {
  if (!pending_.empty() && state_ != State::Done) {
    consume(0xFFFD, pending_);
    pending_.clear();
  }
  state_ = State::Done;
}

bool answerAccepts(std::string_view word) {
  // Trim Unicode blanks from both ends. The scanner never puts them into a
  // word, but the rule is about the answer, not about how it was read.
  std::string trimmed;
  std::string kept;  // blanks seen since the last other character
  forEachCharacter(word, Surrogates::Allow, [&](const Decoded& d) {
    if (d.character && isUnicodeSpace(*d.character)) {
      if (!trimmed.empty()) {
        kept.append(d.bytes);
      }
      return;
    }
    trimmed += kept;
    kept.clear();
    trimmed.append(d.bytes);
  });
  // Lower-casing: among all characters only the ASCII capitals have a simple
  // lower-case mapping onto 'y', 'e' or 's', so ASCII folding decides
  // equality with "y" and "yes" exactly as full case mapping would.
  for (char& c : trimmed) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return trimmed == "y" || trimmed == "yes";
}

}  // namespace nuvra

// The confirmation answer: one word read from standard input.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// Picks the first word out of input that arrives in pieces. Blanks before the
// word are skipped, but a line end (or the end of input) before any word
// makes the answer empty. The word ends at the next blank of any kind, a
// carriage return included. Input is UTF-8; a character may be split between
// pieces.
class AnswerScanner {
 public:
  // Consumes `bytes`; returns true once the answer is settled and no more
  // input is wanted.
  bool feed(std::string_view bytes);
  // The end of input (or a read failure): whatever word was read stands.
  void finish();
  [[nodiscard]] bool done() const { return state_ == State::Done; }
  [[nodiscard]] const std::string& word() const { return word_; }

 private:
  enum class State { BeforeWord, InWord, Done };
  void consume(char32_t c, std::string_view raw);

  State state_ = State::BeforeWord;
  std::string word_;
  std::string pending_;  // the start of a character split between pieces
};

// Whether an answer word agrees to the uninstallation: "y" or "yes" in any
// letter case, once blanks are trimmed from both ends.
bool answerAccepts(std::string_view word);

}  // namespace nuvra

/*
 * Fixes the end at construction, so repeated waits share one limit.
 */
#include "deadline.h"

namespace nuvra {

Deadline::Deadline(Clock& clock, std::chrono::milliseconds limit)
    : clock_(clock), end_(clock.now() + limit) {}

bool Deadline::waitAMoment() {
  // Equality already counts as passed.
  if (clock_.now() >= end_) {
    return false;
  }
  clock_.sleep(std::chrono::milliseconds(1));
  return true;
}

}  // namespace nuvra

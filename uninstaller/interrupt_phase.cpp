/*
 * Moves one atomic phase by compare-exchange, so goAhead and interrupt cannot both leave Asking.
 */
#include "interrupt_phase.h"

namespace nuvra {

void InterruptPhase::ask() {
  Phase idle = Phase::Default;
  phase_.compare_exchange_strong(idle, Phase::Asking);
}

bool InterruptPhase::goAhead() {
  Phase asking = Phase::Asking;
  return phase_.compare_exchange_strong(asking, Phase::GoingAhead);
}

bool InterruptPhase::interrupt() {
  Phase asking = Phase::Asking;
  // A failed exchange loads the actual phase into `asking`, so repeated interrupts stay caught.
  return phase_.compare_exchange_strong(asking, Phase::Interrupted) || asking == Phase::Interrupted;
}

bool InterruptPhase::interrupted() const { return phase_.load() == Phase::Interrupted; }

}  // namespace nuvra

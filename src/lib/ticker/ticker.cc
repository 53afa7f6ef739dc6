/*
 * Builds tickers on a periodic timer, refusing zero and negative intervals.
 */
#include "lib/ticker/ticker.h"

namespace quenmar::lib::ticker {

// ticker_ is declared before c_, so it exists when C() is called.
Ticker::Ticker(runtime::Duration interval) : ticker_(interval), c_(ticker_.C()) {}

base::Result<std::unique_ptr<Ticker>> New(runtime::Duration interval) {
  if (interval.count() <= 0) return base::Fail("non-positive interval for NewTicker");
  return std::make_unique<Ticker>(interval);
}

}  // namespace quenmar::lib::ticker

/*
 * Remembers only the latest death: one exactly 60 seconds later still reloads.
 */
#include "shell/page_revival.h"

namespace shell {

PageRevival::Step PageRevival::on_page_died(Clock::time_point at) {
  const bool again = last_death_ && at - *last_death_ < kWindow;
  last_death_ = at;
  return again ? Step::GiveUp : Step::Reload;
}

}  // namespace shell

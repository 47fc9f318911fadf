#pragma once
// Decides what a window does when its page's process dies: bring the page back once, and give up (show an
// error with a Restart button) when it dies again within a minute, so a page that crashes at start does not
// loop for ever.
#include <chrono>
#include <optional>

namespace shell {

class PageRevival {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { Reload, GiveUp };

  static constexpr std::chrono::seconds kWindow{60};

  // One death of the page's process at `at`.
  Step on_page_died(Clock::time_point at);
  // The user asked for the page again (the Restart button): the next death reloads once more.
  void reset() { last_death_.reset(); }

 private:
  std::optional<Clock::time_point> last_death_;
};

}  // namespace shell

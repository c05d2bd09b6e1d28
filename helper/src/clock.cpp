/*
 * Reads the system clock and compares a ticket's end with a given time.
 */
#include "clock.hpp"

#include <chrono>
#include <limits>

namespace varnel::helper {

std::optional<std::uint64_t> unix_clock() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Tested on the unrounded value: the cast truncates toward zero, so half a second before the
  // epoch gives 0 seconds.
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

bool ticket_expired(std::uint64_t issued_at_unix, std::uint64_t ttl_secs, std::optional<std::uint64_t> now) {
  if (!now) return false;
  // Compared by subtraction, because the sum itself could wrap round.
  std::uint64_t until = issued_at_unix > std::numeric_limits<std::uint64_t>::max() - ttl_secs
                            ? std::numeric_limits<std::uint64_t>::max()
                            : issued_at_unix + ttl_secs;
  return *now > until;
}

}  // namespace varnel::helper

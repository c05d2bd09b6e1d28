#pragma once
// The helper's clock: whole seconds since the Unix epoch.

#include <cstdint>
#include <optional>

namespace varnel::helper {

// Nothing when the system clock reads earlier than the epoch.
std::optional<std::uint64_t> unix_clock();
// The clock, 0 when it reads earlier than the epoch.
inline std::uint64_t now_unix() { return unix_clock().value_or(0); }

// issued + ttl saturating at 2^64 - 1; a ticket is still valid in that second itself.
bool ticket_expired(std::uint64_t issued_at_unix, std::uint64_t ttl_secs, std::optional<std::uint64_t> now);

}  // namespace varnel::helper

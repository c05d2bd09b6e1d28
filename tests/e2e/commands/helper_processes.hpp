#pragma once
// Finding the helper that a write started, so that a test can end it as a crash would.

#include <cstdint>
#include <optional>

namespace varnel::e2e {

// A running varnel_helper process started by this test program, when there is one.
std::optional<std::uint32_t> find_started_helper();

}  // namespace varnel::e2e

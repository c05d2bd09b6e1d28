#pragma once
// The id of the running process (GetCurrentProcessId / getpid).

#include <cstdint>

namespace varnel {

std::uint32_t current_process_id();

}  // namespace varnel

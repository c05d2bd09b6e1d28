/*
 * Gives the process id as Windows reports it, without conversion.
 */
#include <windows.h>

#include "launch/current_process.hpp"

namespace varnel {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace varnel

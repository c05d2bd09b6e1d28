/*
 * Gives the process id from getpid, converted to the shared unsigned type.
 */
#include <unistd.h>

#include "launch/current_process.hpp"

namespace varnel {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace varnel

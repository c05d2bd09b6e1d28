/*
 * Turns the effective uid into text; geteuid cannot fail, so a value is always returned.
 */
#include <unistd.h>

#include "launch/user_sid.hpp"

namespace varnel {

std::optional<std::string> current_user_sid() { return std::to_string(::geteuid()); }

}  // namespace varnel

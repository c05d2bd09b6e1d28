#pragma once
// The identity of the user this process runs as: the string SID of the process token's user on
// Windows ("S-1-5-21-..."), the effective uid as decimal text on Linux. None when unavailable.

#include <optional>
#include <string>

namespace varnel {

std::optional<std::string> current_user_sid();

}  // namespace varnel

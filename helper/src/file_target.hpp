#pragma once
// The "file_test" target: an ordinary file, opened without following links, checked to be a
// regular file, and only then emptied. Alignment 1.

#include <string_view>

#include "disk_target.hpp"
#include "helper_error.hpp"

namespace varnel::helper {

HelperResult<OpenedTarget> open_file_target(std::string_view os_path);

}  // namespace varnel::helper

#pragma once
// Linux: starting a program without elevation, with one argument (the path of a ticket).
// The elevated start uses it when the application already runs as root.

#include <filesystem>
#include <memory>

#include "error/error.hpp"
#include "launch/helper_process.hpp"

namespace varnel {

Result<std::unique_ptr<RunningProcess>> start_direct(const std::filesystem::path& program,
                                                     const std::filesystem::path& ticket);

}  // namespace varnel

#pragma once
// Linux: the two ways the elevated start starts the helper with its one argument (the path of
// a ticket): directly, when the application already runs as root; else through pkexec, in a
// session of its own without a terminal (helper_process.hpp).

#include <filesystem>
#include <memory>

#include "error/error.hpp"
#include "launch/helper_process.hpp"

namespace varnel {

Result<std::unique_ptr<RunningProcess>> start_direct(const std::filesystem::path& program,
                                                     const std::filesystem::path& ticket);

// pkexec as found on PATH, given the helper's absolute path.
Result<std::unique_ptr<RunningProcess>> start_through_pkexec(const std::filesystem::path& helper,
                                                              const std::filesystem::path& ticket);

}  // namespace varnel

#pragma once
// The helper program: one ticket, one pipe, one transfer, and an exit code that tells the
// application how it ended (0 success, 2 usage, 3 failure, 4 watchdog).

#include <span>
#include <string>

namespace varnel::helper {

// args: the program and its arguments as UTF-8. Returns 0 or 2; every failure after the
// command line ends the process through fatal_exit.
int helper_main(std::span<const std::string> args);

}  // namespace varnel::helper

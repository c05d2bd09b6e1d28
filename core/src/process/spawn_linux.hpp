#pragma once
// The one way a child process is started on Linux: `cmd` (a bare name looked up in PATH) with
// the given standard descriptors, every other descriptor closed, no signal blocked or ignored,
// and in a session of its own (no controlling terminal) when asked.

#include <sys/types.h>

#include "process/process.hpp"

namespace varnel::process {

// `in`, `out`, `err`: the child's descriptors 0, 1 and 2; -1 leaves that one as this process has
// it. `envp`: the child's environment, null for this process's own. Gives 0 with the child's pid,
// or the error number.
int spawn_child(const Command& cmd, int in, int out, int err, bool new_session, pid_t& pid,
                char* const* envp = nullptr);

}  // namespace varnel::process

/*
 * Terminates a process through a briefly held handle.
 */
#include <windows.h>

#include "kill_process.hpp"

namespace varnel::e2e {
bool kill_process(std::uint32_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) return false;
  // Asynchronous: the process may outlive this call; its exit code becomes 9.
  BOOL ok = TerminateProcess(h, 9);
  CloseHandle(h);
  return ok != FALSE;
}
}  // namespace varnel::e2e

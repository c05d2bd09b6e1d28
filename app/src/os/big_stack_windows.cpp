/*
 * Runs the work on a Win32 thread and waits for it without a time limit, which also keeps `work`
 * alive for the thread.
 */
#include <windows.h>

#include "os/big_stack.hpp"

namespace varnel::app {
namespace {
DWORD WINAPI run(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

bool run_with_big_stack(const std::function<void()>& work) {
  // Without this flag the size would set the initially committed stack instead of the reserved
  // maximum.
  HANDLE thread = CreateThread(nullptr, kBigStackBytes, run, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace varnel::app

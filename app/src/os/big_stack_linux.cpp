/*
 * Runs the work on a pthread with the enlarged stack and joins it, so the caller blocks until the
 * work is done.
 */
#include <pthread.h>

#include "os/big_stack.hpp"

namespace varnel::app {
namespace {
void* run(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

bool run_with_big_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  // If the size is refused, no thread is created, so the work never runs on a default stack.
  bool ok = pthread_attr_setstacksize(&attr, kBigStackBytes) == 0;
  pthread_t thread;
  // Passing the address of `work` relies on the join below, which keeps the caller's reference
  // alive.
  ok = ok && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace varnel::app

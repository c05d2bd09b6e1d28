#include "support/failing_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace varnel::testing {
namespace {

std::atomic<long> g_left{-1};  // allocations to let through before the failing ones; -1: off
std::atomic<long> g_count{0};  // failing ones still to come
std::atomic<bool> g_failed{false};
thread_local int t_exempt = 0;

// Only fail_allocation and stop_failing set the two counts; here they only go down, so a thread
// that is still allocating when the test disarms can never arm them again.
void* allocate(std::size_t n) {
  if (t_exempt == 0) {
    long left = g_left.load();
    while (left > 0 && !g_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      long count = g_count.load();
      while (count > 0 && !g_count.compare_exchange_weak(count, count - 1)) {
      }
      if (count > 0) {
        g_failed = true;
        throw std::bad_alloc();
      }
    }
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void fail_allocation(long n, long count) {
  g_failed = false;
  g_count = count;
  g_left = n;
}

bool stop_failing() {
  g_left = -1;
  g_count = 0;
  return g_failed.exchange(false);
}

ExemptThread::ExemptThread() { ++t_exempt; }
ExemptThread::~ExemptThread() { --t_exempt; }

}  // namespace varnel::testing

// Every form that pairs with free(), so no allocation of the program meets another allocator.
void* operator new(std::size_t n) { return varnel::testing::allocate(n); }
void* operator new[](std::size_t n) { return varnel::testing::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return varnel::testing::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return varnel::testing::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

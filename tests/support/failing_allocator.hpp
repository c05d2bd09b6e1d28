#pragma once
// A switchable failing allocator for tests: a test program that links failing_allocator.cpp
// replaces the global operator new with one that, when armed, fails one chosen allocation with
// std::bad_alloc. Allocations of exempt threads (the test's own) are neither counted nor failed.

namespace varnel::testing {

// Fails the `n`th allocation (counting from 0) made from now on by a thread that is not exempt,
// and the `count` - 1 after it; then allocations succeed again.
void fail_allocation(long n, long count = 1);
// Disarms; true when an armed allocation was failed.
bool stop_failing();

// While alive, this thread's allocations are neither counted nor failed.
class ExemptThread {
 public:
  ExemptThread();
  ~ExemptThread();
  ExemptThread(const ExemptThread&) = delete;
  ExemptThread& operator=(const ExemptThread&) = delete;
};

}  // namespace varnel::testing

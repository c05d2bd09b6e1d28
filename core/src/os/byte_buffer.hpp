#pragma once
// A byte vector whose new bytes are left uninitialised, for buffers that a read overwrites at
// once (data frames, download pieces): sizing one costs no pass over its memory.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace varnel::os {

template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  // Value-initialisation (resize, the size constructor) becomes default-initialisation.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<std::byte, UninitAllocator<std::byte>>;

}  // namespace varnel::os

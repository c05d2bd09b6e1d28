/*
 * Fills a buffer by asking getrandom again until the whole count has arrived.
 */
#include <sys/random.h>

#include <cerrno>

#include "launch/random.hpp"
#include "os/io_error.hpp"

namespace varnel {

Result<std::vector<std::byte>> random_bytes(std::size_t count) {
  std::vector<std::byte> buf(count, std::byte{0});
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(buf.data() + done, count - done, 0);
    if (n < 0) {
      // A signal that interrupts the call is not a failure; the same remaining range is asked for
      // again.
      if (errno == EINTR) continue;
      return fail("RK-HELPER-PROTOCOL", "rng: " + os::last_error().text());
    }
    done += static_cast<std::size_t>(n);
  }
  return buf;
}

}  // namespace varnel

/*
 * Fills a buffer with one BCryptGenRandom call and reports a failing status in hex.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "launch/random.hpp"

namespace varnel {

Result<std::vector<std::byte>> random_bytes(std::size_t count) {
  std::vector<std::byte> buf(count, std::byte{0});
  // An empty vector may have a null data pointer, so a zero count returns before the call.
  if (count == 0) return buf;
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buf.data()), static_cast<ULONG>(count),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(static_cast<ULONG>(status)));
    return fail("RK-HELPER-PROTOCOL", std::string("rng: NTSTATUS 0x") + hex);
  }
  return buf;
}

}  // namespace varnel

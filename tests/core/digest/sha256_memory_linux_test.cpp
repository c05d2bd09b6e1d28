// The hasher when libcrypto finds no memory: an exception the caller can answer, never an end of
// the program, and the running hash goes on afterwards.
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "digest/sha256.hpp"

namespace varnel {
namespace {

std::atomic<bool> g_no_memory{false};

void* test_malloc(std::size_t n, const char*, int) { return g_no_memory ? nullptr : std::malloc(n); }
void* test_realloc(void* p, std::size_t n, const char*, int) { return g_no_memory ? nullptr : std::realloc(p, n); }
void test_free(void* p, const char*, int) { std::free(p); }

// Before anything in this program has used libcrypto (it takes its allocator only then).
const bool g_installed = CRYPTO_set_mem_functions(test_malloc, test_realloc, test_free) == 1;

TEST(Sha256WithoutMemory, MakingCopyingAndFinishingThrowAndTheHashGoesOn) {
  ASSERT_TRUE(g_installed);
  Sha256 running;
  running.update("abc");
  g_no_memory = true;
  EXPECT_THROW(Sha256(), std::bad_alloc);
  EXPECT_THROW(Sha256{running}, std::bad_alloc);
  EXPECT_THROW((void)running.digest(), std::bad_alloc);
  g_no_memory = false;
  EXPECT_EQ(running.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace varnel

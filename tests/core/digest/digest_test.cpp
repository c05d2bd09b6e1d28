/*
 * Checks hex encoding and SHA-256 against fixed answers, then uses the one-shot sha256_hex as the
 * reference for the incremental hasher. One body is fed in pieces, and after each piece the
 * running digest must equal that of the prefix so far. Copies, assignments and moves must carry
 * that state along.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"

using namespace varnel;

TEST(Hex, LowercaseTwoPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "000fa0ff");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The 56-byte input matters because the padding byte and 8-byte length bring it to 65, one more
  // than a 64-byte block holds.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size();
  }
}

TEST(Sha256, IncrementalAndCopiesGoOnIndependently) {
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  Sha256 running;
  std::size_t pos = 0;
  // Ends at 1, 64, 128, 193, 4289 and 104289 bytes, so updates stop on, before and past block
  // boundaries.
  for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 100000u}) {
    running.update(std::string_view(data).substr(pos, piece));
    pos += piece;
    // Reading the running digest never disturbs it.
    EXPECT_EQ(running.hex(), sha256_hex(std::string_view(data).substr(0, pos)));
    EXPECT_EQ(running_digest_hex(running), running.hex());
  }
  // The copy takes the remaining 95711 bytes; running must still give the digest at 104289.
  Sha256 copy = running;
  copy.update(std::string_view(data).substr(pos));
  EXPECT_EQ(copy.hex(), sha256_hex(data));
  EXPECT_EQ(running.hex(), sha256_hex(std::string_view(data).substr(0, pos)));
  Sha256 assigned;
  assigned = copy;
  EXPECT_EQ(assigned.hex(), sha256_hex(data));
  Sha256 moved = std::move(assigned);
  EXPECT_EQ(moved.hex(), sha256_hex(data));
}

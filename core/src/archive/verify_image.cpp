/*
 * Hashes an image on the calling thread while a ring reads ahead, and puts log events around that
 * work. The inner function returns at the first failure; the outer one logs the outcome and passes
 * it on unchanged. Size and CRC failures found while reading arrive as a piece with an error.
 */
#include "archive/verify_image.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "archive/image_archive.hpp"
#include "archive/image_ring.hpp"
#include "digest/sha256.hpp"
#include "log/log.hpp"

namespace varnel {

using archive::ImageRing;
using archive::RingPiece;

namespace {

constexpr std::size_t kReadBuffer = 1'048'576;

Status check_image(const std::filesystem::path& archive, std::uint64_t expected_size,
                   std::string_view expected_sha256) {
  auto image = archive::open_image_archive(archive, expected_size);
  if (!image) return std::unexpected(std::move(image).error());
  // The entry is inflated (and its CRC checked) on the ring's thread while this one hashes.
  ImageRing ring(*image, 1, kReadBuffer);
  Sha256 sha;
  for (;;) {
    const RingPiece piece = ring.next(0);
    // An early return destroys the ring before the image, as it was declared later, so its thread
    // is joined while the image still exists.
    if (piece.error != nullptr) return fail("RK-DL-IO", piece.error->text());
    if (piece.end() || piece.stopped) break;
    sha.update(piece.bytes);
    // Called only after hashing, since done lets the reader overwrite these bytes.
    ring.done(0);
  }
  std::string got = sha.hex();
  if (got != expected_sha256) {
    return fail(CoreError::make("RK-IMAGE-HASH").with_param("expected", std::string(expected_sha256)).with_param("got", got));
  }
  return {};
}

}  // namespace

Status verify_image(const std::filesystem::path& archive, std::uint64_t expected_size,
                    std::string_view expected_sha256) {
  log_event("verify", "verify.start", {{"expect_bytes", std::to_string(expected_size)}});
  Status r = check_image(archive, expected_size, expected_sha256);
  if (r) {
    log_event("verify", "verify.done");
  } else {
    log_event("verify", "verify.fail", {{"code", r.error().code}, {"detail", log_detail(r.error())}});
  }
  return r;
}

}  // namespace varnel

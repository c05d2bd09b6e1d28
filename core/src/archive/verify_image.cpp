#include "archive/verify_image.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "archive/image_archive.hpp"
#include "digest/sha256.hpp"
#include "log/log.hpp"

namespace varnel {

namespace {

constexpr std::size_t kReadBuffer = 1'048'576;

Status check_image(const std::filesystem::path& archive, std::uint64_t expected_size,
                   std::string_view expected_sha256) {
  auto image = archive::open_image_archive(archive, expected_size);
  if (!image) return std::unexpected(std::move(image).error());
  std::vector<std::byte> buffer(kReadBuffer);
  Sha256 sha;
  for (;;) {
    auto n = image->read(buffer);
    if (!n) return fail("RK-DL-IO", n.error().text());
    if (*n == 0) break;
    sha.update(std::span<const std::byte>(buffer).first(*n));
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

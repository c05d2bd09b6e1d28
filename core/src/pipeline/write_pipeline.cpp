#include "pipeline/write_pipeline.hpp"

#include <thread>

#include "archive/image_archive.hpp"
#include "archive/image_ring.hpp"
#include "digest/sha256.hpp"
#include "error/try.hpp"
#include "pipeline/io_buffer.hpp"
#include "pipeline/segment_hasher.hpp"

namespace varnel {

namespace {

// The two users of the ring.
constexpr std::size_t kSending = 0;
constexpr std::size_t kHashing = 1;

// Sends the whole image as data frames and gives its digests. A failed send has been followed
// by "cancel"; a failed read has not.
Result<SegmentDigests> stream_image(archive::ImageArchive& image, HelperTransport& transport,
                                    const ProgressCallback& on_written) {
  // Inflating, hashing and sending overlap: the archive is read ahead on the ring's thread, the
  // digests are computed on a second one, and this thread sends every piece in the order read.
  // Each piece is still one read and one data frame; a read failure reaches the helper's side
  // only after every piece read before it has been sent, as if read and sent one by one.
  SegmentHasher hasher(kSegmentLen);
  archive::ImageRing ring(image, 2, kIoBufferBytes);
  std::thread hashing([&] {
    for (;;) {
      const archive::RingPiece piece = ring.next(kHashing);
      if (piece.stopped || piece.error != nullptr || piece.end()) return;
      hasher.update(piece.bytes);
      ring.done(kHashing);
    }
  });
  // Whatever way the loop is left, the hashing thread ends before anything is returned.
  const auto stop_hashing = [&] {
    ring.stop();
    if (hashing.joinable()) hashing.join();
  };
  struct Joiner {
    const decltype(stop_hashing)& f;
    ~Joiner() { f(); }
  } joiner{stop_hashing};

  for (;;) {
    const archive::RingPiece piece = ring.next(kSending);
    if (piece.error != nullptr) {
      stop_hashing();
      return fail(image_read_error(*piece.error));
    }
    if (piece.end() || piece.stopped) break;
    if (auto w = transport.write_data(piece.bytes, on_written); !w) {
      stop_hashing();
      (void)transport.send_cancel();
      return fail(std::move(w).error());
    }
    ring.done(kSending);
  }
  hashing.join();  // the hasher has seen the end too: every byte sent is hashed

  return finish_segment_hasher(std::move(hasher));
}

}  // namespace

CoreError image_read_error(const os::IoError& e) { return CoreError::detail("RK-DL-IO", e.text()); }

Status compare_segments(const std::vector<std::string>& local, const std::vector<std::string>& remote,
                        std::uint64_t segment_len) {
  if (remote.size() != local.size()) {
    return fail("RK-VERIFY-FAIL", "segment count: got " + std::to_string(remote.size()) + ", want " +
                                      std::to_string(local.size()));
  }
  for (std::size_t j = 0; j < local.size(); ++j) {
    if (remote[j] == local[j]) continue;
    return fail(CoreError::make("RK-VERIFY-FAIL")
                    .with_param("segment", std::to_string(j))
                    .with_param("offset_bytes", std::to_string(static_cast<std::uint64_t>(j) * segment_len)));
  }
  return {};
}

Status compare_injected(const std::vector<InjectFileMsg>& sent, const std::vector<InjectHashMsg>& answer) {
  if (answer.size() != sent.size()) {
    return fail("RK-INJECT-VERIFY", "inject readback count: got " + std::to_string(answer.size()) + ", want " +
                                        std::to_string(sent.size()));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (answer[i].name != sent[i].name || answer[i].sha256 != sha256_hex(sent[i].text)) {
      return fail("RK-INJECT-VERIFY", "inject readback mismatch: " + sent[i].name);
    }
  }
  return {};
}

Result<WriteOutcome> run_write_pipeline(const std::filesystem::path& archive, std::uint64_t expect_bytes,
                                        std::string_view expected_sha256, std::string_view token,
                                        HelperTransport& transport, const ProgressCallback& on_written,
                                        const ProgressCallback& on_verified, const std::vector<InjectFileMsg>& files,
                                        const std::function<void()>& on_inject_step) {
  // The same checks as the archive verification, on the file actually streamed; nothing has
  // reached the helper yet.
  archive::ImageArchive image = VARNEL_TRY(archive::open_image_archive(archive, expect_bytes));

  VARNEL_CHECK(transport.handshake(token));

  SegmentDigests local = VARNEL_TRY(stream_image(image, transport, on_written));
  if (local.stream_sha256.size() != expected_sha256.size() || local.total != expect_bytes ||
      local.stream_sha256 != expected_sha256) {
    (void)transport.send_cancel();
    return fail(CoreError::make("RK-IMAGE-HASH")
                    .with_param("expected", std::string(expected_sha256))
                    .with_param("got", local.stream_sha256));
  }

  const std::vector<std::string> remote =
      VARNEL_TRY(transport.verify_segments(LocalSegments{local.digests, local.segment_len}, on_verified));
  VARNEL_CHECK(compare_segments(local.digests, remote, local.segment_len));

  if (!files.empty() && on_inject_step) on_inject_step();
  const std::vector<InjectHashMsg> injected = VARNEL_TRY(transport.inject_files(files));
  VARNEL_CHECK(compare_injected(files, injected));

  return WriteOutcome{expect_bytes, local.digests.size(), files.size()};
}

}  // namespace varnel

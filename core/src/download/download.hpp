#pragma once
// A resumable, verified download of one file over HTTP(S). The bytes so far live in
// "<destination>.part", and the checkpoint (`PartState`) in "<destination>.part.state.json";
// a later call for the same URL and expected digest resumes with a range request once the
// part file's first checkpointed bytes are proven to match (bytes past them, written after the
// last checkpoint, are cut off). Logs under the step "download".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "digest/sha256.hpp"
#include "download/body_ring.hpp"
#include "error/error.hpp"
#include "http/client.hpp"
#include "os/io_error.hpp"

namespace varnel {

// Called on the downloading thread after each piece: (bytes done incl. a resumed prefix, expected size).
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::chrono::seconds kImageConnectTimeout{10};
inline constexpr std::chrono::seconds kImageStallTimeout{30};

// What a download takes from its surroundings (tests hand in their own).
struct DownloadEnvironment {
  http::ClientFactory clients = http::platform_client_factory();
  // The monotonic clock for the elapsed time and the pace of progress lines.
  std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
};

// expected_size 0 = unknown (no size check). The stall time-out is the longest wait for the
// next piece of the body. Another download to the same destination that is still running
// makes this one refuse at once (RK-DL-IO). A server that refuses the range (416) finishes the
// download when the part file already holds the expected size with the expected digest;
// otherwise part file and checkpoint are dropped and the next call starts from zero.
Status download_resumable(std::string_view url, const std::filesystem::path& destination,
                          std::uint64_t expected_size, std::string_view expected_sha256,
                          const DownloadProgress& progress, std::chrono::milliseconds connect_timeout,
                          std::chrono::milliseconds stall_timeout, const DownloadEnvironment& env = {});

// download_resumable with a 10 s connect time-out and a 30 s stall time-out.
Status download_image(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected_size,
                      std::string_view expected_sha256, const DownloadProgress& progress);

// RK-DL-IO {detail: the failure's text}.
CoreError download_io_error(const os::IoError& e);

// The body reader thread's work: reads the body into the ring, each read as large as the ring
// gives room for (the ring counts it in pieces of up to 64 KiB). A read failure, also one for
// want of memory, is handed on and ends it; it also ends at the end of the body or once the
// downloading thread has closed the ring. Releases the response, then ends the body in the ring.
// Never throws.
void body_reader_loop(std::unique_ptr<http::Response> response, std::shared_ptr<BodyRing> ring);

// The destination's last path component as text (invalid sequences as U+FFFD), or "".
std::string download_log_name(const std::filesystem::path& destination);

}  // namespace varnel

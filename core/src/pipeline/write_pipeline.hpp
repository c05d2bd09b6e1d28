#pragma once
// One whole write as the application sees it once the helper is connected: the archive checked
// again, "hello", the image streamed while its digests are computed, the stream proved to be the
// expected image, the medium's read-back compared segment by segment, then the preset files
// injected and their read-back compared.
//
// "cancel" is sent only after a failed data transfer and after a stream that is not the
// expected image; every other failure leaves the closing of the pipe to the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "helper_client/helper_transport.hpp"
#include "inject/inject_file.hpp"
#include "os/io_error.hpp"

namespace varnel {

struct WriteOutcome {
  std::uint64_t bytes = 0;     // the expected size
  std::uint64_t segments = 0;  // number of segment digests
  std::uint64_t files = 0;     // number of injected files
  bool operator==(const WriteOutcome&) const = default;
};

// RK-DL-IO with the failure's text.
CoreError image_read_error(const os::IoError& e);

// The helper's digests against ours: "segment count: got N, want M" or the first differing
// segment {segment, offset_bytes} (RK-VERIFY-FAIL).
Status compare_segments(const std::vector<std::string>& local, const std::vector<std::string>& remote,
                        std::uint64_t segment_len);

// The helper's read-back digests of the preset files against the files sent (RK-INJECT-VERIFY).
Status compare_injected(const std::vector<InjectFileMsg>& sent, const std::vector<InjectHashMsg>& answer);

Result<WriteOutcome> run_write_pipeline(const std::filesystem::path& archive, std::uint64_t expect_bytes,
                                        std::string_view expected_sha256, std::string_view token,
                                        HelperTransport& transport, const ProgressCallback& on_written,
                                        const ProgressCallback& on_verified, const std::vector<InjectFileMsg>& files,
                                        const std::function<void()>& on_inject_step);

}  // namespace varnel

#pragma once
// The five operations through which the write pipeline talks to the helper.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "helper_client/control.hpp"

namespace varnel {

// Called with the helper's count of bytes written, or read back.
using ProgressCallback = std::function<void(std::uint64_t)>;

// The application's own segment digests and the length they were computed with.
struct LocalSegments {
  std::vector<std::string> digests;
  std::uint64_t segment_len = 0;
};

class HelperTransport {
 public:
  virtual ~HelperTransport() = default;
  // "hello" with the token; success on "ready".
  virtual Status handshake(std::string_view token) = 0;
  // Image bytes as data frames, with a progress poll after every fourth frame of the link.
  virtual Status write_data(std::span<const std::byte> bytes, const ProgressCallback& on_written) = 0;
  // "segments"; gives the helper's digests of the medium as read back.
  virtual Result<std::vector<std::string>> verify_segments(const LocalSegments& local,
                                                           const ProgressCallback& on_read) = 0;
  // "inject" (answered by the read-back digests), or "complete" when there are no files.
  virtual Result<std::vector<InjectHashMsg>> inject_files(const std::vector<InjectFileMsg>& files) = 0;
  // "cancel"; a failure to send is dropped.
  virtual Status send_cancel() = 0;
};

}  // namespace varnel

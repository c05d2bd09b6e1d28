#pragma once
// HelperTransport over the pipe: the connected stream and the link-wide count of data frames.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "helper_client/byte_stream.hpp"
#include "helper_client/helper_transport.hpp"
#include "helper_client/last_word.hpp"
#include "helper_client/replies.hpp"

namespace varnel {

// Image bytes per data frame.
inline constexpr std::size_t kDataFrameBytes = 1'048'576;

class HelperLink final : public HelperTransport {
 public:
  // server_pid: the process serving the other end, when the platform told it.
  explicit HelperLink(std::unique_ptr<ByteStream> stream, std::optional<std::uint32_t> server_pid = std::nullopt)
      : stream_(std::move(stream)), server_pid_(server_pid) {}

  Status handshake(std::string_view token) override;
  Status write_data(std::span<const std::byte> bytes, const ProgressCallback& on_written) override;
  Result<std::vector<std::string>> verify_segments(const LocalSegments& local, const ProgressCallback& on_read) override;
  Result<std::vector<InjectHashMsg>> inject_files(const std::vector<InjectFileMsg>& files) override;
  Status send_cancel() override;

  ByteStream& stream() { return *stream_; }
  bool is_open() const { return stream_ != nullptr; }
  std::uint32_t data_frames() const { return data_frames_; }
  std::optional<std::uint32_t> server_pid() const { return server_pid_; }
  // Closes the pipe (ends the stream); later calls fail.
  void close() { stream_.reset(); }
  // Bounds of the read for the helper's last word after a failed send.
  void set_last_word_limits(const LastWordLimits& limits) { last_word_ = limits; }

 private:
  // A send that failed: the helper's own "result" error, when it left one before it ended,
  // outranks the failure of the link.
  Status sent(Status send);

  std::unique_ptr<ByteStream> stream_;
  std::optional<std::uint32_t> server_pid_;
  std::uint32_t data_frames_ = 0;  // wraps at 2^32, which keeps "every fourth" exact
  LastWordLimits last_word_;
};

// Closes the link's pipe when it is open.
void close_pipe_handle(HelperLink& link);

}  // namespace varnel

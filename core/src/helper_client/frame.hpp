#pragma once
// One frame on the helper pipe: a kind byte, a 4-byte little-endian payload length, the payload.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/error.hpp"
#include "helper_client/byte_stream.hpp"
#include "os/byte_buffer.hpp"
#include "os/io_error.hpp"

namespace varnel {

inline constexpr std::uint32_t MAX_FRAME_LEN = 5'242'880;
inline constexpr std::uint8_t kFrameControl = 'C';
inline constexpr std::uint8_t kFrameData = 'D';

struct PipeFrame {
  std::uint8_t kind = 0;
  std::vector<std::byte> payload;
};

// RK-HELPER-PROTOCOL with the I/O failure's text as "detail".
CoreError protocol_io_error(const os::IoError& e);

// Reads one whole frame. An announced length above MAX_FRAME_LEN fails with "frame too large"
// before anything of the payload is read. The kind byte is passed through unjudged.
Result<PipeFrame> read_frame(ByteStream& stream);

// The same as read_frame, into a buffer kept from frame to frame: the payload's bytes are not
// cleared before the read overwrites them. Gives the kind byte.
Result<std::uint8_t> read_frame_into(ByteStream& stream, os::ByteBuffer& payload);

// Sends the kind byte, the length and the payload (straight from the caller's buffer).
Status write_frame(ByteStream& stream, std::uint8_t kind, std::span<const std::byte> payload);

// Fills buf completely; a read of 0 fails with "unexpected end of file".
os::IoResult<void> read_full(ByteStream& stream, std::span<std::byte> buf);
// Writes all of data; a write of 0 fails with "write accepted no bytes".
os::IoResult<void> write_full(ByteStream& stream, std::span<const std::byte> data);

}  // namespace varnel

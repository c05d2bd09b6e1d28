/*
 * Moves whole frames over a ByteStream whose single calls may transfer less than asked. Reading
 * takes the five header bytes first, checks the announced length, and only then sizes the buffer
 * and fills it. Writing sends kind, length and payload in that same order. A failure part way
 * leaves the stream inside a frame, so the next read would not start at a header.
 */
#include "helper_client/frame.hpp"

#include <array>
#include <utility>

#include "error/try.hpp"

namespace varnel {

CoreError protocol_io_error(const os::IoError& e) {
  return CoreError::detail("RK-HELPER-PROTOCOL", e.text());
}

os::IoResult<void> read_full(ByteStream& stream, std::span<std::byte> buf) {
  // An empty buffer returns without touching the stream, so a frame of length 0 needs no further
  // read and its absent payload is not taken for an end of stream.
  while (!buf.empty()) {
    auto n = stream.read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(os::custom_error("unexpected end of file"));
    buf = buf.subspan(*n);
  }
  return {};
}

os::IoResult<void> write_full(ByteStream& stream, std::span<const std::byte> data) {
  while (!data.empty()) {
    auto n = stream.write(data);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(os::custom_error("write accepted no bytes"));
    data = data.subspan(*n);
  }
  return {};
}

namespace {

// The kind byte and the announced length, refused above MAX_FRAME_LEN.
Result<std::pair<std::uint8_t, std::uint32_t>> read_header(ByteStream& stream) {
  std::array<std::byte, 5> header{};
  if (auto r = read_full(stream, header); !r) return fail(protocol_io_error(r.error()));
  std::uint32_t len = 0;
  // Least significant byte first on the wire, so the loop starts at the last byte: 00 00 10 00
  // becomes 0x10, then 0x1000, then 0x100000, which is 1,048,576.
  for (int i = 4; i >= 1; --i) len = (len << 8) | static_cast<std::uint32_t>(header[i]);
  // Checked before the callers resize, so an announced length cannot make them allocate more than
  // MAX_FRAME_LEN.
  if (len > MAX_FRAME_LEN) return fail("RK-HELPER-PROTOCOL", "frame too large");
  return std::pair{static_cast<std::uint8_t>(header[0]), len};
}

}  // namespace

Result<PipeFrame> read_frame(ByteStream& stream) {
  const auto [kind, len] = VARNEL_TRY(read_header(stream));
  PipeFrame frame;
  frame.kind = kind;
  frame.payload.resize(len);
  if (auto r = read_full(stream, frame.payload); !r) return fail(protocol_io_error(r.error()));
  return frame;
}

Result<std::uint8_t> read_frame_into(ByteStream& stream, os::ByteBuffer& payload) {
  const auto [kind, len] = VARNEL_TRY(read_header(stream));
  payload.resize(len);
  if (auto r = read_full(stream, payload); !r) return fail(protocol_io_error(r.error()));
  return kind;
}

Status write_frame(ByteStream& stream, std::uint8_t kind, std::span<const std::byte> payload) {
  const std::byte k{kind};
  if (auto r = write_full(stream, std::span(&k, 1)); !r) return fail(protocol_io_error(r.error()));
  // The shifts below fix the byte order whatever the host's own is.
  const auto len = static_cast<std::uint32_t>(payload.size());
  const std::array<std::byte, 4> le{std::byte(len & 0xff), std::byte((len >> 8) & 0xff),
                                    std::byte((len >> 16) & 0xff), std::byte((len >> 24) & 0xff)};
  if (auto r = write_full(stream, le); !r) return fail(protocol_io_error(r.error()));
  if (auto r = write_full(stream, payload); !r) return fail(protocol_io_error(r.error()));
  return {};
}

}  // namespace varnel

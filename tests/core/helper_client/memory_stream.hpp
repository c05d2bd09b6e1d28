#pragma once
// A byte stream over memory for tests: reads come from `input` in pieces of at most `chunk`
// bytes, writes land in `output` in pieces of at most `chunk` bytes.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper_client/byte_stream.hpp"

namespace varnel::test {

class MemoryStream : public ByteStream {
 public:
  std::vector<std::byte> input;
  std::size_t read_pos = 0;
  std::vector<std::byte> output;
  std::size_t chunk = 1 << 20;
  std::optional<os::IoError> read_error;    // given once input is used up
  std::optional<os::IoError> write_error;   // given for every write
  bool write_zero = false;                  // every write accepts nothing

  void feed(std::string_view bytes) {
    for (char c : bytes) input.push_back(std::byte(static_cast<unsigned char>(c)));
  }
  std::string output_text() const { return std::string(reinterpret_cast<const char*>(output.data()), output.size()); }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (read_pos == input.size() && read_error) return std::unexpected(*read_error);
    const std::size_t n = std::min({buf.size(), chunk, input.size() - read_pos});
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(read_pos), n, buf.begin());
    read_pos += n;
    return n;
  }
  // A read never waits here.
  bool wait_readable(std::chrono::milliseconds) override { return true; }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    if (write_error) return std::unexpected(*write_error);
    if (write_zero) return 0;
    const std::size_t n = std::min(data.size(), chunk);
    output.insert(output.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
};

inline std::string frame_bytes(char kind, std::string_view payload) {
  std::string s(1, kind);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return s + std::string(payload);
}

}  // namespace varnel::test

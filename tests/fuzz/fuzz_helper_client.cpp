// The pipe's frame reader and control decoder on arbitrary bytes: frames are read from the input
// as a stream and every 'C' payload is decoded; re-encoding a decoded message must decode again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "helper_client/byte_stream.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"

namespace {
class InputStream : public varnel::ByteStream {
 public:
  InputStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  varnel::os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    // Hand out short reads too, as a pipe does.
    const std::size_t n = std::min({buf.size(), size_ - pos_, std::size_t{7}});
    std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }
  varnel::os::IoResult<std::size_t> write(std::span<const std::byte> data) override { return data.size(); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnel;
  (void)parse_control(std::as_bytes(std::span(data, size)));
  InputStream in(data, size);
  for (int i = 0; i < 16; ++i) {
    auto frame = read_frame(in);
    if (!frame) break;
    if (frame->kind != kFrameControl) continue;
    auto msg = parse_control(frame->payload);
    if (!msg) continue;
    const std::string again = encode_control(*msg);
    if (!control_from_json(again)) __builtin_trap();
  }
  return 0;
}

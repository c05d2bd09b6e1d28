// The FAT engine on damaged volumes: the input is the start of a medium (boot sector, tables and
// directories), the rest of a 32 MiB medium reads as zeros. Injection must end in a value or an
// error, never a crash, a hang or an access outside the medium.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include "fatfs/inject.hpp"
#include "target/write_target.hpp"

namespace {
constexpr std::uint64_t kMediumSize = 32ull << 20;
constexpr std::uint64_t kAlign = 512;

// Sparse medium: the input bytes, zeros after them, writes kept per sector.
class FuzzMedium : public varnel::WriteTarget {
 public:
  FuzzMedium(const std::uint8_t* data, std::size_t size) : base_(data, data + std::min<std::size_t>(size, kMediumSize)) {}

  varnel::os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (pos_ % kAlign || buf.size() % kAlign) __builtin_trap();
    if (pos_ >= kMediumSize) return 0;
    const std::size_t n = std::min<std::uint64_t>(buf.size(), kMediumSize - pos_);
    for (std::size_t off = 0; off < n; off += kAlign) sector(pos_ + off, buf.subspan(off, kAlign));
    pos_ += n;
    return n;
  }
  varnel::os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    if (pos_ % kAlign || data.size() % kAlign) __builtin_trap();
    if (pos_ + data.size() > kMediumSize) return std::unexpected(varnel::os::custom_error("past end"));
    for (std::size_t off = 0; off < data.size(); off += kAlign) {
      auto& s = written_[(pos_ + off) / kAlign];
      s.assign(data.begin() + off, data.begin() + off + kAlign);
    }
    pos_ += data.size();
    return data.size();
  }
  varnel::os::IoResult<std::uint64_t> seek(varnel::SeekOrigin origin, std::int64_t offset) override {
    const std::int64_t from = origin == varnel::SeekOrigin::start ? 0
                              : origin == varnel::SeekOrigin::current ? static_cast<std::int64_t>(pos_)
                                                                      : static_cast<std::int64_t>(kMediumSize);
    if (from + offset < 0) return std::unexpected(varnel::os::custom_error("negative seek"));
    pos_ = static_cast<std::uint64_t>(from + offset);
    return pos_;
  }
  varnel::os::IoResult<void> sync() override { return {}; }

 private:
  void sector(std::uint64_t at, std::span<std::byte> out) {
    if (auto it = written_.find(at / kAlign); it != written_.end()) {
      std::memcpy(out.data(), it->second.data(), kAlign);
      return;
    }
    for (std::size_t i = 0; i < kAlign; ++i) {
      const std::uint64_t p = at + i;
      out[i] = p < base_.size() ? static_cast<std::byte>(base_[p]) : std::byte{0};
    }
  }
  std::vector<std::uint8_t> base_;
  std::map<std::uint64_t, std::vector<std::byte>> written_;
  std::uint64_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMedium medium(data, size);
  const varnel::InjectFileMsg files[] = {{"claim.json", "{\"organization_id\":\"o\"}"}, {"api_base.txt", "https://x"}};
  (void)varnel::fatfs::inject_files_fat(medium, kAlign, files, 1700000000);
  return 0;
}

/*
 * Backs the zip reader with random-access bytes from an open file or from memory. The two
 * factories hide the concrete classes behind ZipSource, and both give the same failure text when a
 * read passes the end.
 */
#include <cstring>

#include "archive/zip_reader.hpp"

namespace varnel::archive {

namespace {

class FileSource final : public ZipSource {
 public:
  FileSource(os::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  os::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buf) override {
    // Seeks only when the read doesn't continue from the last one. Tracking starts at 0, so the
    // file must be handed over positioned at its start.
    if (offset != position_) {
      auto s = file_.seek(offset);
      if (!s) return std::unexpected(s.error());
      position_ = offset;
    }
    auto n = file_.read_full(buf);
    if (!n) {
      // After a failed read the real position is unknown; this value makes the next read seek.
      position_ = ~std::uint64_t{0};
      return std::unexpected(n.error());
    }
    // Advances even on a short read, keeping the tracked position true to the file.
    position_ += *n;
    if (*n != buf.size()) return std::unexpected(os::custom_error("unexpected end of file"));
    return {};
  }

 private:
  os::File file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  os::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buf) override {
    // Testing offset first keeps the subtraction from wrapping: with 10 bytes, offset 8 and a
    // 3-byte buffer, 3 > 2 fails.
    if (offset > bytes_.size() || buf.size() > bytes_.size() - offset) {
      return std::unexpected(os::custom_error("unexpected end of file"));
    }
    if (!buf.empty()) std::memcpy(buf.data(), bytes_.data() + offset, buf.size());
    return {};
  }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace

os::IoResult<std::shared_ptr<ZipSource>> file_source(os::File file) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  return std::make_shared<FileSource>(std::move(file), *size);
}

std::shared_ptr<ZipSource> memory_source(std::vector<std::byte> bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

}  // namespace varnel::archive

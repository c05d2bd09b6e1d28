#pragma once
// Reader for zip archives: the central directory (Zip64 sizes, offsets and counts included),
// and a stream of one entry's uncompressed bytes, stored or deflated, checked against the
// entry's size and CRC-32 when the stream reaches its end. Local sizes and data descriptors
// are not needed: the central directory records the sizes and the CRC-32.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/file.hpp"
#include "os/io_error.hpp"

namespace varnel::archive {

// Random-access bytes under the reader (a file, or memory in tests).
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly buf.size() bytes at offset, or fails (a short file is a failure).
  virtual os::IoResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buf) = 0;
};

// A source over an open file; the file stays owned by the source.
os::IoResult<std::shared_ptr<ZipSource>> file_source(os::File file);
// A source over bytes in memory (copied).
std::shared_ptr<ZipSource> memory_source(std::vector<std::byte> bytes);

struct ZipEntry {
  std::string name;  // as recorded (bytes, not decoded)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflate
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // The uncompressed size the archive records for the entry.
  std::uint64_t uncompressed_size() const;
  // Up to buf.size() uncompressed bytes (possibly fewer); 0 at the end of the entry, which is
  // only reached when the byte count and the CRC-32 match the record. Damaged data, a wrong
  // CRC-32 or size, and file failures are read failures with a text.
  os::IoResult<std::size_t> read(std::span<std::byte> buf);

  struct Impl;

 private:
  friend class ZipReader;
  explicit ZipEntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class ZipReader {
 public:
  // Reads the end records and the whole central directory. Failures are texts.
  static std::expected<ZipReader, std::string> open(std::shared_ptr<ZipSource> source);

  // Every central-directory record counts, directories included.
  std::uint64_t entry_count() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t index) const { return entries_[index]; }
  // Opens entry `index` for reading (checks its local header and method). Failures are texts.
  std::expected<ZipEntryStream, std::string> open_entry(std::size_t index) const;

 private:
  std::shared_ptr<ZipSource> source_;
  std::vector<ZipEntry> entries_;
};

}  // namespace varnel::archive

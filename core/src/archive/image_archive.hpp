#pragma once
// An OS image archive opened for reading: a zip file with exactly one entry whose recorded
// uncompressed size is the expected one. Both the archive check and the write to a medium
// open the image this way and then stream the entry's bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "archive/zip_reader.hpp"
#include "error/error.hpp"
#include "os/io_error.hpp"

namespace varnel::archive {

class ImageArchive {
 public:
  // The entry's uncompressed size (equal to the expected size).
  std::uint64_t size() const { return stream_.uncompressed_size(); }
  // Up to buf.size() bytes of the image; 0 at its end (size and CRC-32 checked). A failure
  // (I/O, damaged data, CRC) carries its text.
  os::IoResult<std::size_t> read(std::span<std::byte> buf) { return stream_.read(buf); }

 private:
  friend Result<ImageArchive> open_image_archive(const std::filesystem::path&, std::uint64_t);
  explicit ImageArchive(ZipEntryStream s) : stream_(std::move(s)) {}
  ZipEntryStream stream_;
};

// Opens the archive at `path` and its one entry:
//   file cannot be opened         -> RK-DL-IO {detail: the system's text}
//   not a readable zip            -> RK-IMAGE-FORMAT {detail: the reader's text}
//   entry count other than 1      -> RK-IMAGE-FORMAT {detail: "zip must contain exactly 1 entry, got N"}
//   entry 0 cannot be opened      -> RK-IMAGE-FORMAT {detail: the reader's text}
//   recorded size differs from E  -> RK-IMAGE-FORMAT {detail: "entry size S != catalog E"}
Result<ImageArchive> open_image_archive(const std::filesystem::path& path, std::uint64_t expected_size);

}  // namespace varnel::archive

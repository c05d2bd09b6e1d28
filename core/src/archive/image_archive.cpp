/*
 * Opens a zip file and hands out its single entry once the count and recorded size fit. Ownership
 * moves along from file to source to reader to stream, and the first failure ends the chain.
 */
#include "archive/image_archive.hpp"

namespace varnel::archive {

Result<ImageArchive> open_image_archive(const std::filesystem::path& path, std::uint64_t expected_size) {
  auto file = os::File::open(path, os::OpenMode::read);
  if (!file) return fail("RK-DL-IO", file.error().text());
  auto source = file_source(std::move(*file));
  if (!source) return fail("RK-DL-IO", source.error().text());
  auto reader = ZipReader::open(std::move(*source));
  if (!reader) return fail("RK-IMAGE-FORMAT", reader.error());
  if (reader->entry_count() != 1) {
    return fail("RK-IMAGE-FORMAT", "zip must contain exactly 1 entry, got " + std::to_string(reader->entry_count()));
  }
  auto stream = reader->open_entry(0);
  if (!stream) return fail("RK-IMAGE-FORMAT", stream.error());
  if (stream->uncompressed_size() != expected_size) {
    return fail("RK-IMAGE-FORMAT", "entry size " + std::to_string(stream->uncompressed_size()) + " != catalog " +
                                       std::to_string(expected_size));
  }
  // The reader ends with this call; the stream keeps its own shared hold on the source.
  return ImageArchive(std::move(*stream));
}

}  // namespace varnel::archive

// The zip reader on arbitrary bytes: the central directory and every entry's stream must end in a
// value or a failure text, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnel::archive;
  std::vector<std::byte> bytes(size);
  if (size) std::memcpy(bytes.data(), data, size);
  auto reader = ZipReader::open(memory_source(std::move(bytes)));
  if (!reader) return 0;
  const std::uint64_t entries = reader->entry_count() < 4 ? reader->entry_count() : 4;
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto stream = reader->open_entry(i);
    if (!stream) continue;
    std::byte buf[4096];
    std::size_t total = 0;
    while (total < (1u << 20)) {  // a small input may announce a huge entry: read a bounded prefix
      auto n = stream->read(buf);
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}

/*
 * Builds zip archives in memory, some of them damaged byte by byte, and reads them through
 * ZipReader. The steps are those of any caller: open the archive from a source, open an entry by
 * index, then read the stream until it returns zero bytes. The tests pin down which step reports
 * which fault. A missing or impossible directory fails at open, an unreadable entry when it is
 * opened, and damaged contents only while streaming.
 */
#include "archive/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/zip_builder.hpp"

using namespace varnel;
using namespace varnel::archive;
using varnel::testing::build_zip;
using varnel::testing::ZipEntrySpec;

namespace {

// Copies the bytes into a buffer that the source owns, so a temporary string may be passed. The
// copy is skipped for empty input, where the pointers may be null.
std::shared_ptr<ZipSource> source_of(std::string_view bytes) {
  std::vector<std::byte> v(bytes.size());
  if (!bytes.empty()) std::memcpy(v.data(), bytes.data(), bytes.size());
  return memory_source(std::move(v));
}

// Reads a whole entry through a small buffer; the error text on failure.
std::expected<std::string, std::string> read_all(ZipEntryStream& s, std::size_t piece = 1000) {
  std::string out;
  std::vector<std::byte> buf(piece);
  for (;;) {
    auto n = s.read(buf);
    if (!n) return std::unexpected(n.error().text());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// Every seventh byte comes from a fixed-seed generator and the rest are letters from a to m, so
// the data compresses but not to almost nothing. Index 1 gives 'b', index 14 a generated byte. The
// same length gives the same bytes on each run.
std::string sample(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 13);
  }
  return s;
}

}  // namespace

TEST(ZipReader, ReadsEveryLayout) {
  const std::string data = sample(300000);
  struct Case {
    const char* what;
    ZipEntrySpec spec;
    bool zip64_end;
  };
  // As the labels show, the flags after the data are deflate, data descriptor and zip64 sizes, in
  // that order.
  const Case cases[] = {
      {"stored", {"disk.img", data, false}, false},
      {"deflated", {"disk.img", data, true}, false},
      {"data descriptor", {"disk.img", data, true, true}, false},
      {"zip64 sizes", {"disk.img", data, true, false, true}, false},
      {"zip64 sizes with descriptor", {"disk.img", data, false, true, true}, false},
      {"zip64 end record only", {"disk.img", data, true}, true},
      {"empty entry", {"disk.img", "", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = build_zip({c.spec}, c.zip64_end);
    auto reader = ZipReader::open(source_of(z.bytes));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    ASSERT_EQ(reader->entry_count(), 1u);
    EXPECT_EQ(reader->entry(0).name, "disk.img");
    auto stream = reader->open_entry(0);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    EXPECT_EQ(stream->uncompressed_size(), c.spec.data.size());
    // The first piece is larger than the whole entry; the second needs at least 387 reads for
    // 300000 bytes, so state has to carry over between calls.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{777}}) {
      // Opened anew for each size while the first stream is still alive, so streams of the same
      // entry must not disturb each other.
      auto again = reader->open_entry(0);
      auto got = read_all(*again, piece);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_TRUE(*got == c.spec.data);
    }
  }
}

TEST(ZipReader, CountsEveryRecordAndRefusesNonArchives) {
  // A directory has a record of its own and is counted like a file.
  auto two = build_zip({{"dir/", "", false}, {"dir/disk.img", "x"}});
  auto reader = ZipReader::open(source_of(two.bytes));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->entry_count(), 2u);
  auto none = ZipReader::open(source_of(build_zip({}).bytes));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->entry_count(), 0u);

  for (std::string_view junk : {std::string_view(""), std::string_view("just some text, not an archive\n")}) {
    auto r = ZipReader::open(source_of(junk));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid zip archive: no end of central directory record");
  }
  // An end record claiming more entries than its directory can hold is refused before reading.
  std::string lying = build_zip({{"a", "x"}}).bytes;
  // Without a comment the end record is the last 22 bytes. Its bytes 8 to 11 hold two 16-bit entry
  // counts, for this disk and in total, which become 65535 each.
  for (std::size_t i = 8; i < 12; ++i) lying[lying.size() - 22 + i] = '\xff';
  auto r = ZipReader::open(source_of(lying));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid zip archive: central directory too small for 65535 entries");
}

TEST(ZipReader, DamagedEntriesFailWhileStreaming) {
  const std::string data = sample(200000);
  // An empty expected_error means that only the start of the message is checked, since the rest
  // depends on where decompression stumbles.
  struct Case {
    const char* what;
    bool deflate;
    std::string expected_error;
    void (*damage)(varnel::testing::BuiltZip&);
  };
  // The offsets into the central record are 16 for the CRC-32, 20 for the compressed size and 24
  // for the uncompressed size. 200000 is 0x30D40, so changing the low byte 0x40 by one gives
  // 200001 or 199999 without a carry.
  const Case cases[] = {
      {"crc flipped in the record", true, "invalid checksum (CRC-32 mismatch)",
       [](varnel::testing::BuiltZip& z) { z.bytes[z.central_offsets[0] + 16] ^= 0x01; }},
      {"stored byte changed", false, "invalid checksum (CRC-32 mismatch)",
       [](varnel::testing::BuiltZip& z) { z.bytes[z.data_offsets[0] + 5000] ^= 0x40; }},
      {"deflate block damaged", true, "",
       [](varnel::testing::BuiltZip& z) {
         for (std::size_t i = 0; i < 64; ++i) z.bytes[z.data_offsets[0] + 2 + i] = '\xff';
       }},
      {"deflate data cut short", true, "invalid deflate data: unexpected end of compressed data",
       [](varnel::testing::BuiltZip& z) {
         // The central directory says the compressed data ends early.
         std::uint32_t shorter = static_cast<std::uint32_t>(z.data_sizes[0] / 2);
         // Writes the four bytes lowest first, as zip stores its numbers.
         for (int i = 0; i < 4; ++i) z.bytes[z.central_offsets[0] + 20 + i] = static_cast<char>(shorter >> (8 * i));
       }},
      {"recorded size one more", true, "zip entry size mismatch: got 200000 bytes, expected 200001",
       [](varnel::testing::BuiltZip& z) { z.bytes[z.central_offsets[0] + 24] += 1; }},
      {"recorded size one less", true, "zip entry size mismatch: got 200000 bytes, expected 199999",
       [](varnel::testing::BuiltZip& z) { z.bytes[z.central_offsets[0] + 24] -= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = build_zip({{"disk.img", data, c.deflate}});
    // Has to happen before source_of, which takes a copy of the bytes.
    c.damage(z);
    auto reader = ZipReader::open(source_of(z.bytes));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto stream = reader->open_entry(0);
    // Opening succeeds even for damaged entries; the fault must come out of the reads.
    ASSERT_TRUE(stream.has_value()) << stream.error();
    auto got = read_all(*stream);
    ASSERT_FALSE(got.has_value());
    if (!c.expected_error.empty()) {
      EXPECT_EQ(got.error(), c.expected_error);
    } else {
      EXPECT_TRUE(got.error().starts_with("invalid deflate data: ")) << got.error();
    }
  }
}

TEST(ZipReader, RefusesEntriesItCannotRead) {
  auto z = build_zip({{"disk.img", "abc", false}});
  std::string enc = z.bytes;
  // Bit 0 of the flags at offset 8 of the central record marks an encrypted entry.
  enc[z.central_offsets[0] + 8] |= 0x01;
  auto method = z.bytes;
  method[z.central_offsets[0] + 10] = 12;  // bzip2
  auto bad_local = z.bytes;
  // The only entry starts at the beginning of the archive, so this breaks the signature of its
  // local header and leaves the central directory intact.
  bad_local[0] = 'X';
  const std::pair<std::string, std::string> cases[] = {
      {enc, "encrypted zip entries are not supported"},
      {method, "unsupported compression method 12"},
      {bad_local, "invalid zip archive: bad local file header signature"},
  };
  for (const auto& [bytes, text] : cases) {
    auto reader = ZipReader::open(source_of(bytes));
    // The archive itself opens in all three cases, because these faults concern one entry and are
    // reported by open_entry.
    ASSERT_TRUE(reader.has_value());
    auto s = reader->open_entry(0);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), text);
  }
}

/*
 * Each entry goes through build_zip once: its local header, data and optional descriptor are
 * appended to the archive, while its central directory header collects in a separate string. That
 * string follows the last entry, then come the end records, so offsets are known by the time they
 * are written. There is no table of the layout: the order of the put calls is the layout, and
 * moving one shifts every field after it.
 */
#pragma once
// Builds small zip archives in memory for tests: stored or deflated entries, data descriptors,
// Zip64 records. Offsets of interesting bytes are kept so tests can damage them.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::testing {

struct ZipEntrySpec {
  std::string name;
  std::string data;
  bool deflate = true;
  bool data_descriptor = false;
  bool zip64 = false;  // sizes and offset through the Zip64 extra field
};

// The three vectors run parallel to the entries passed in; all offsets count from the start of
// bytes.
struct BuiltZip {
  std::string bytes;
  std::vector<std::size_t> data_offsets;  // first byte of each entry's data
  std::vector<std::size_t> data_sizes;    // compressed sizes
  std::vector<std::size_t> central_offsets;
};

// Little-endian whatever the host, low 16 bits only. Through put32, 0x04034b50 becomes the bytes
// 50 4b 03 04, "PK" first.
inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string raw_deflate(std::string_view data, int level = 6) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib header or checksum, which is what
  // zip entries hold.
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so the single deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zip64_end: write the Zip64 end record and locator (forced when any entry uses Zip64).
inline BuiltZip build_zip(const std::vector<ZipEntrySpec>& entries, bool zip64_end = false) {
  BuiltZip out;
  std::string central;
  for (const auto& e : entries) {
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    std::string payload = e.deflate ? raw_deflate(e.data) : e.data;
    // Bit 3 says that CRC and sizes follow the data, so the local header carries zeros for them.
    std::uint16_t flags = e.data_descriptor ? 0x0008 : 0;
    std::uint16_t method = e.deflate ? 8 : 0;
    // Taken before the local header is written, as the central header must point at its signature.
    std::uint64_t offset = out.bytes.size();
    std::string& b = out.bytes;
    std::string local_extra;
    if (e.zip64) {
      put16(local_extra, 1);
      // Two 8-byte sizes, uncompressed first, the reverse of the header's own order.
      put16(local_extra, 16);
      put64(local_extra, e.data_descriptor ? 0 : e.data.size());
      put64(local_extra, e.data_descriptor ? 0 : payload.size());
    }
    put32(b, 0x04034b50);
    put16(b, e.zip64 ? 45 : 20);
    put16(b, flags);
    put16(b, method);
    put16(b, 0);
    // DOS date 1 January 1980: year 0, month 1 << 5, day 1.
    put16(b, 0x21);
    put32(b, e.data_descriptor ? 0 : crc);
    put32(b, e.zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : static_cast<std::uint32_t>(payload.size())));
    put32(b, e.zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : static_cast<std::uint32_t>(e.data.size())));
    put16(b, static_cast<std::uint32_t>(e.name.size()));
    put16(b, static_cast<std::uint32_t>(local_extra.size()));
    b += e.name;
    b += local_extra;
    // Past the 30 fixed bytes, name and extra: a first entry "a.txt" without Zip64 has its data at
    // 35.
    out.data_offsets.push_back(b.size());
    out.data_sizes.push_back(payload.size());
    b += payload;
    if (e.data_descriptor) {
      put32(b, 0x08074b50);
      put32(b, crc);
      if (e.zip64) {
        put64(b, payload.size());
        put64(b, e.data.size());
      } else {
        put32(b, static_cast<std::uint32_t>(payload.size()));
        put32(b, static_cast<std::uint32_t>(e.data.size()));
      }
    }
    std::string extra;
    if (e.zip64) {
      put16(extra, 1);
      // Three 8-byte values here, since the central header also gives the local header's offset.
      put16(extra, 24);
      put64(extra, e.data.size());
      put64(extra, payload.size());
      put64(extra, offset);
    }
    // Relative to the central directory for now; its start is added once all entries are written.
    out.central_offsets.push_back(central.size());
    put32(central, 0x02014b50);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, e.zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(payload.size()));
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.data.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    central += e.name;
    central += extra;
    zip64_end = zip64_end || e.zip64;
  }
  std::uint64_t cd_offset = out.bytes.size();
  for (auto& c : out.central_offsets) c += cd_offset;
  out.bytes += central;
  if (zip64_end) {
    std::uint64_t z64 = out.bytes.size();
    std::string& b = out.bytes;
    put32(b, 0x06064b50);
    // Size of what follows this field: 2+2+4+4 plus four 8-byte values.
    put64(b, 44);
    put16(b, 45);
    put16(b, 45);
    put32(b, 0);
    put32(b, 0);
    put64(b, entries.size());
    put64(b, entries.size());
    put64(b, central.size());
    put64(b, cd_offset);
    put32(b, 0x07064b50);
    put32(b, 0);
    put64(b, z64);
    put32(b, 1);
  }
  std::string& b = out.bytes;
  put32(b, 0x06054b50);
  put16(b, 0);
  put16(b, 0);
  // All-ones values send the reader to the Zip64 record, found through the locator just before
  // this one.
  put16(b, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(b, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(b, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
  put32(b, zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
  put16(b, 0);
  return out;
}

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace varnel::testing

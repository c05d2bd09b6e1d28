/*
 * Reads zip archives through a source with positioned reads and streams an entry's bytes with size
 * and CRC checks. Opening finds the end record at the back of the file, follows it to the Zip64
 * record if there is one, and parses the central directory into entries. Opening an entry then
 * uses its local header to find the data and builds a stream that shares the source. Sizes and the
 * CRC come from the central directory, not from the local header.
 */
#include "archive/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace varnel::archive {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kInputBuffer = 262144;

// Builds the value byte by byte, so neither the machine's byte order nor the alignment of p
// matters. The caller makes sure that 2 bytes are there; 0x34 0x12 gives 0x1234.
std::uint16_t le16(const std::byte* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8);
}
std::uint32_t le32(const std::byte* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}
std::uint64_t le64(const std::byte* p) {
  // The halves are widened first because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

std::string bad(std::string_view what) { return "invalid zip archive: " + std::string(what); }

std::string read_failure(const os::IoError& e) { return "zip read failed: " + e.text(); }

// Takes the Zip64 extended-information fields that the record marks as saturated.
std::expected<void, std::string> apply_zip64_extra(std::span<const std::byte> extra, ZipEntry& e,
                                                   bool need_usize, bool need_csize, bool need_offset) {
  std::size_t pos = 0;
  // The extra data is a chain of blocks: a 2-byte id, a 2-byte length, then that many bytes. Fewer
  // than 4 bytes left at the end are ignored.
  while (pos + 4 <= extra.size()) {
    std::uint16_t id = le16(extra.data() + pos);
    std::uint16_t len = le16(extra.data() + pos + 2);
    pos += 4;
    if (len > extra.size() - pos) return std::unexpected(bad("extra field runs past its record"));
    if (id == 0x0001) {
      std::span<const std::byte> f = extra.subspan(pos, len);
      std::size_t at = 0;
      auto take = [&](std::uint64_t& out) -> bool {
        if (at + 8 > f.size()) return false;
        out = le64(f.data() + at);
        at += 8;
        return true;
      };
      // The block holds only the saturated values, in this fixed order, so one that is not needed
      // must not be taken. With need_csize alone, bytes 0 to 7 are the compressed size.
      if ((need_usize && !take(e.uncompressed_size)) || (need_csize && !take(e.compressed_size)) ||
          (need_offset && !take(e.local_header_offset))) {
        return std::unexpected(bad("Zip64 extra field too short"));
      }
      return {};
    }
    pos += len;
  }
  // A chain without the Zip64 block is fine only if no field was saturated; otherwise the real
  // value is unknown.
  if (need_usize || need_csize || need_offset) return std::unexpected(bad("missing Zip64 extra field"));
  return {};
}

}  // namespace

// ---- entry stream -----------------------------------------------------------------------

struct ZipEntryStream::Impl {
  std::shared_ptr<ZipSource> source;
  ZipEntry entry;
  std::uint64_t data_offset = 0;  // first byte of the entry's data
  std::uint64_t consumed = 0;     // compressed bytes taken from the source
  std::uint64_t produced = 0;     // uncompressed bytes given out
  std::uint32_t crc = 0;
  bool finished = false;
  // Set by each failure and not cleared again, so a caller cannot read on past damaged data.
  bool failed = false;
  // Set once inflateInit2 has succeeded, so the destructor ends only a zlib stream that was
  // started.
  bool inflating = false;
  // zlib's inner state points back to this struct, so it must keep its address. Impl stays on the
  // heap, and moving a ZipEntryStream moves only the pointer.
  z_stream z{};
  std::vector<std::byte> input;

  ~Impl() {
    if (inflating) inflateEnd(&z);
  }

  os::IoResult<std::size_t> fail(std::string text) {
    failed = true;
    return std::unexpected(os::custom_error(std::move(text)));
  }

  // Runs when the data is used up, and also as soon as more than the recorded size has come out,
  // when the first test is sure to fail. The 0 it returns on success tells the caller that the
  // image has ended.
  os::IoResult<std::size_t> end_checks() {
    if (produced != entry.uncompressed_size) {
      return fail("zip entry size mismatch: got " + std::to_string(produced) + " bytes, expected " +
                  std::to_string(entry.uncompressed_size));
    }
    if (crc != entry.crc32) return fail("invalid checksum (CRC-32 mismatch)");
    finished = true;
    return 0;
  }

  // Must see each output byte once and in order, as the CRC and the count both continue from the
  // bytes before.
  void account(std::span<const std::byte> out) {
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<z_size_t>(out.size())));
    produced += out.size();
  }

  os::IoResult<std::size_t> read_stored(std::span<std::byte> buf) {
    std::uint64_t left = entry.compressed_size - consumed;
    // The checks run on the call after the last bytes, so a caller has to read until 0 to know
    // that the CRC matched.
    if (left == 0) return end_checks();
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    auto r = source->read_exact_at(data_offset + consumed, buf.first(n));
    if (!r) {
      failed = true;
      return std::unexpected(r.error());
    }
    consumed += n;
    account(buf.first(n));
    return n;
  }

  os::IoResult<std::size_t> read_deflated(std::span<std::byte> buf) {
    // Give out at most what the record announces, plus one byte so that a longer stream shows.
    std::uint64_t room = entry.uncompressed_size - std::min(produced, entry.uncompressed_size) + 1;
    // With 10 bytes recorded and 10 given out, the room is 1: an eleventh byte can still come out
    // and fail the size check, and inflate has space to reach the stream's end.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, buf.size()));
    // Keeps the value within zlib's uInt; a larger buffer is filled only in part.
    want = std::min<std::size_t>(want, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(want);
    // Goes round until there is output, an end or a failure. Input can be used up without giving a
    // byte, and returning 0 then would look like the end.
    for (;;) {
      // Refills only when zlib has used all its input, because next_in points into this same
      // buffer.
      if (z.avail_in == 0 && consumed < entry.compressed_size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressed_size - consumed, input.size()));
        auto r = source->read_exact_at(data_offset + consumed, std::span(input).first(n));
        if (!r) {
          failed = true;
          return std::unexpected(r.error());
        }
        consumed += n;
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(n);
      }
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t got = want - z.avail_out;
      if (rc == Z_STREAM_END) {
        account(buf.first(got));
        if (produced > entry.uncompressed_size) return end_checks();
        if (got > 0) {
          // Report the end on the next call, after these bytes.
          end_pending = true;
          return got;
        }
        return end_checks();
      }
      // Z_BUF_ERROR only means that no progress was possible this time; the test further down
      // decides whether more input can come.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(std::string("invalid deflate data: ") + (z.msg != nullptr ? z.msg : "inflate failed"));
      }
      if (got > 0) {
        account(buf.first(got));
        if (produced > entry.uncompressed_size) return end_checks();
        return got;
      }
      // No output, no input and nothing left to fetch: without this test a cut-off stream would
      // loop for ever.
      if (z.avail_in == 0 && consumed >= entry.compressed_size) {
        return fail("invalid deflate data: unexpected end of compressed data");
      }
    }
  }

  // The deflate stream has ended but its last bytes were only just handed out; the next read runs
  // the checks instead of calling inflate again.
  bool end_pending = false;

  os::IoResult<std::size_t> read(std::span<std::byte> buf) {
    if (failed) return std::unexpected(os::custom_error("zip entry stream already failed"));
    // An empty buffer also gives 0, so only a caller that offers room can take 0 as the end.
    if (finished || buf.empty()) return 0;
    if (end_pending) return end_checks();
    return entry.method == 0 ? read_stored(buf) : read_deflated(buf);
  }
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs its destructor.
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

std::uint64_t ZipEntryStream::uncompressed_size() const { return impl_->entry.uncompressed_size; }

os::IoResult<std::size_t> ZipEntryStream::read(std::span<std::byte> buf) { return impl_->read(buf); }

// ---- central directory ------------------------------------------------------------------

std::expected<ZipReader, std::string> ZipReader::open(std::shared_ptr<ZipSource> source) {
  const std::uint64_t file_size = source->size();
  // Also keeps the subtraction of kEndSize in the search below from wrapping.
  if (file_size < kEndSize) return std::unexpected(bad("no end of central directory record"));

  // The end record sits in the last 22 + 65,535 bytes; search it from the back.
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
  std::uint64_t tail_start = file_size - tail_len;
  std::vector<std::byte> tail(tail_len);
  if (auto r = source->read_exact_at(tail_start, tail); !r) return std::unexpected(read_failure(r.error()));
  std::size_t end_at = tail_len;
  // Starts one past the last place where a whole record fits, as i is lowered before the body
  // runs: a 100-byte tail gives 79, so 78 is tried first and 0 last.
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    // The signature alone could be chance bytes in a comment, so the comment length must fit in
    // the file too. Bytes after the comment are accepted.
    if (le32(tail.data() + i) == kEndSig && i + kEndSize + le16(tail.data() + i + 20) <= tail_len) {
      end_at = i;
      break;
    }
  }
  if (end_at == tail_len) return std::unexpected(bad("no end of central directory record"));
  const std::byte* end = tail.data() + end_at;
  std::uint64_t end_offset = tail_start + end_at;

  std::uint16_t disk = le16(end + 4);
  std::uint16_t cd_disk = le16(end + 6);
  std::uint64_t count_on_disk = le16(end + 8);
  std::uint64_t count = le16(end + 10);
  std::uint64_t cd_size = le32(end + 12);
  std::uint64_t cd_offset = le32(end + 16);
  std::uint32_t disk64 = disk;
  std::uint32_t cd_disk64 = cd_disk;

  // Zip64: a locator right before the end record points at the Zip64 end record.
  if (end_offset >= kZip64LocatorSize) {
    std::array<std::byte, kZip64LocatorSize> loc;
    if (auto r = source->read_exact_at(end_offset - kZip64LocatorSize, loc); !r) {
      return std::unexpected(read_failure(r.error()));
    }
    if (le32(loc.data()) == kZip64LocatorSig) {
      std::uint64_t z64_offset = le64(loc.data() + 8);
      if (le32(loc.data() + 16) > 1 || le32(loc.data() + 4) != 0) {
        return std::unexpected(bad("multi-disk archives are not supported"));
      }
      // The offset is compared first so that the subtraction cannot wrap.
      if (z64_offset > file_size || file_size - z64_offset < kZip64EndSize) {
        return std::unexpected(bad("Zip64 end of central directory record out of range"));
      }
      std::array<std::byte, kZip64EndSize> z;
      if (auto r = source->read_exact_at(z64_offset, z); !r) return std::unexpected(read_failure(r.error()));
      if (le32(z.data()) != kZip64EndSig) return std::unexpected(bad("bad Zip64 end of central directory signature"));
      disk64 = le32(z.data() + 16);
      cd_disk64 = le32(z.data() + 20);
      count_on_disk = le64(z.data() + 24);
      count = le64(z.data() + 32);
      cd_size = le64(z.data() + 40);
      cd_offset = le64(z.data() + 48);
      // From here on the directory has to end before the Zip64 record, not just before the
      // ordinary end record.
      end_offset = z64_offset;
    }
  }
  if (disk64 != 0 || cd_disk64 != 0 || count_on_disk != count) {
    return std::unexpected(bad("multi-disk archives are not supported"));
  }
  // Done in two steps because cd_offset + cd_size could wrap. With an end at 150 and an offset of
  // 100, sizes up to 50 pass.
  if (cd_offset > end_offset || cd_size > end_offset - cd_offset) {
    return std::unexpected(bad("central directory out of range"));
  }
  // A record takes at least 46 bytes, so 92 bytes cannot hold 3. This ties the reserve below to
  // the directory's size instead of a count the file merely claims.
  if (count > cd_size / kCentralSize) {
    return std::unexpected(bad("central directory too small for " + std::to_string(count) + " entries"));
  }

  std::vector<std::byte> cd(static_cast<std::size_t>(cd_size));
  if (auto r = source->read_exact_at(cd_offset, cd); !r) return std::unexpected(read_failure(r.error()));

  ZipReader reader;
  reader.source_ = std::move(source);
  reader.entries_.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The subtraction cannot wrap: pos moves on only by lengths already found to fit in the
    // directory.
    if (cd.size() - pos < kCentralSize || le32(cd.data() + pos) != kCentralSig) {
      return std::unexpected(bad("bad central directory record " + std::to_string(i)));
    }
    const std::byte* r = cd.data() + pos;
    ZipEntry e;
    e.flags = le16(r + 8);
    e.method = le16(r + 10);
    e.crc32 = le32(r + 16);
    e.compressed_size = le32(r + 20);
    e.uncompressed_size = le32(r + 24);
    std::size_t name_len = le16(r + 28);
    std::size_t extra_len = le16(r + 30);
    std::size_t comment_len = le16(r + 32);
    std::uint16_t start_disk = le16(r + 34);
    e.local_header_offset = le32(r + 42);
    if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len) {
      return std::unexpected(bad("central directory record " + std::to_string(i) + " runs past the directory"));
    }
    e.name.assign(reinterpret_cast<const char*>(r + kCentralSize), name_len);
    std::span<const std::byte> extra(r + kCentralSize + name_len, extra_len);
    // 0xFFFFFFFF in a 32-bit field marks a value that is kept in the Zip64 extra block.
    auto z = apply_zip64_extra(extra, e, e.uncompressed_size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                               e.local_header_offset == 0xFFFFFFFF);
    if (!z) return std::unexpected(z.error());
    if (start_disk != 0 && start_disk != 0xFFFF) return std::unexpected(bad("multi-disk archives are not supported"));
    reader.entries_.push_back(std::move(e));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return reader;
}

std::expected<ZipEntryStream, std::string> ZipReader::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return std::unexpected(std::string("zip entry not found"));
  const ZipEntry& e = entries_[index];
  if ((e.flags & 0x0001) != 0) return std::unexpected(std::string("encrypted zip entries are not supported"));
  if (e.method != 0 && e.method != 8) {
    return std::unexpected("unsupported compression method " + std::to_string(e.method));
  }
  // read_stored counts by the compressed size and end_checks by the uncompressed one, so for
  // stored data the two must agree.
  if (e.method == 0 && e.compressed_size != e.uncompressed_size) {
    return std::unexpected(bad("stored entry with differing sizes"));
  }
  const std::uint64_t file_size = source_->size();
  if (e.local_header_offset > file_size || file_size - e.local_header_offset < kLocalSize) {
    return std::unexpected(bad("local file header out of range"));
  }
  std::array<std::byte, kLocalSize> local;
  if (auto r = source_->read_exact_at(e.local_header_offset, local); !r) {
    return std::unexpected(read_failure(r.error()));
  }
  if (le32(local.data()) != kLocalSig) return std::unexpected(bad("bad local file header signature"));
  // The local header has its own name and extra lengths, which may differ from the directory's, so
  // the data start is worked out from these. A header at 0 with an 8-byte name and no extra gives
  // 0 + 30 + 8 = 38.
  std::uint64_t data_offset = e.local_header_offset + kLocalSize + le16(local.data() + 26) + le16(local.data() + 28);
  if (data_offset > file_size || file_size - data_offset < e.compressed_size) {
    return std::unexpected(bad("entry data runs past the end of the file"));
  }

  auto impl = std::make_unique<ZipEntryStream::Impl>();
  impl->source = source_;
  impl->entry = e;
  impl->data_offset = data_offset;
  if (e.method == 8) {
    // 1,000 compressed bytes get a 1,000-byte buffer, and 1 MiB gets 262,144; the inner max keeps
    // the buffer from being empty.
    impl->input.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kInputBuffer, std::max<std::uint64_t>(e.compressed_size, 1))));
    // Negative window bits select raw deflate data, which is how zip stores it. Such data has no
    // checksum of its own, so account keeps the CRC.
    if (inflateInit2(&impl->z, -MAX_WBITS) != Z_OK) return std::unexpected(std::string("inflate could not start"));
    impl->inflating = true;
  }
  return ZipEntryStream(std::move(impl));
}

}  // namespace varnel::archive

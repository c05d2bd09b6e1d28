// The file branch: the file is read in pieces and checked for UTF-8 as it streams past. Its path
// comes from the environment, so it is opened without waiting, only a regular file is read, and
// never more than the limit and one byte: a device such as /dev/zero or a FIFO cannot hold the
// window, and a huge file is judged "too large" after its first MiB.
#include <algorithm>
#include <span>
#include <vector>

#include "commands/catalog_text.hpp"
#include "os/file.hpp"
#include "text/utf8.hpp"

namespace varnel::app {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// UTF-8 checked across pieces: a sequence cut by the end of one piece is finished by the next.
class Utf8Stream {
 public:
  bool feed(std::string_view piece) {
    std::string joined = std::move(carry_);
    carry_.clear();
    joined.append(piece);
    std::string_view s(joined);
    for (std::size_t i = 0; i < s.size();) {
      const auto lead = static_cast<unsigned char>(s[i]);
      if (lead < 0x80) {
        ++i;
        continue;
      }
      text::Decoded d = text::decode_one(s, i);
      if (d.scalar) {
        i += d.len;
        continue;
      }
      if (i + d.len == s.size() && lead >= 0xC2 && lead <= 0xF4) {
        carry_ = std::string(s.substr(i));
        return true;
      }
      return false;
    }
    return true;
  }
  bool finish() const { return carry_.empty(); }

 private:
  std::string carry_;
};

}  // namespace

Result<std::string> read_catalog_file(const std::filesystem::path& path) {
  auto file = os::File::open(path, os::OpenMode::read_regular);
  if (!file) return fail("RK-CATALOG-BAD", file.error().text());
  std::string kept;
  Utf8Stream utf8;
  std::vector<std::byte> buf(64 * 1024);
  while (kept.size() <= kCatalogMaxBytes) {
    const std::size_t want = std::min(buf.size(), kCatalogMaxBytes + 1 - kept.size());
    auto n = file->read(std::span<std::byte>(buf).first(want));
    if (!n) return fail("RK-CATALOG-BAD", n.error().text());
    if (*n == 0) break;
    std::string_view piece(reinterpret_cast<const char*>(buf.data()), *n);
    if (!utf8.feed(piece)) return fail("RK-CATALOG-BAD", std::string(kNotUtf8));
    kept.append(piece);
  }
  if (kept.size() > kCatalogMaxBytes) return fail("RK-CATALOG-BAD", "catalog too large");
  if (!utf8.finish()) return fail("RK-CATALOG-BAD", std::string(kNotUtf8));
  return kept;
}

}  // namespace varnel::app

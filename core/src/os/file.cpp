/*
 * Holds the parts of file handling that need no system call of their own, built on File::open and
 * File::read.
 */
#include "os/file.hpp"

namespace varnel::os {

std::filesystem::path path_from_utf8(std::string_view s) {
  // The char8_t string tells the path that the bytes are UTF-8.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

File& File::operator=(File&& o) noexcept {
  // Without this test, a self-move would close the handle it is meant to keep.
  if (this != &o) {
    close();
    handle_ = o.handle_;
    o.handle_ = kInvalid;
  }
  return *this;
}

IoResult<std::size_t> File::read_full(std::span<std::byte> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = read(buf.subspan(got));
    if (!n) return std::unexpected(n.error());
    // End of file is no error, so callers must compare the count with the buffer size.
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

IoResult<std::string> read_file(const std::filesystem::path& p) {
  auto f = File::open(p, OpenMode::read);
  if (!f) return std::unexpected(f.error());
  std::string out;
  std::byte buf[65536];
  for (;;) {
    auto n = f->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

}  // namespace varnel::os

// Work the benchmark script times, one operation per run:
//   varnel_bench gen FILE MIB          write a disk-image-like file (zeros, text, noise)
//   varnel_bench sha256 FILE           print the SHA-256 of a file
//   varnel_bench verify ZIP SIZE SHA   check a single-entry image archive
//   varnel_bench download URL DEST SIZE SHA
//   varnel_bench serve FILE            serve FILE at /image over loopback; prints the URL,
//                                      runs until its standard input closes
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive/verify_image.hpp"
#include "digest/sha256.hpp"
#include "download/download.hpp"
#include "os/file.hpp"
#include "support/http_test_server.hpp"

using namespace varnel;

namespace {

int usage() {
  std::fprintf(stderr, "usage: varnel_bench gen|sha256|verify|download|serve ...\n");
  return 2;
}

int gen(const char* path, std::uint64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t m = 0; m < mib; ++m) {
    switch (m % 4) {
      case 0:  // empty space
        std::memset(block.data(), 0, block.size());
        break;
      case 1:  // text-like, compresses well
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = "abcdefgh ijklmnop\n"[(i * 7 + m) % 18];
        break;
      default:  // noise, compresses poorly
        for (std::size_t i = 0; i < block.size(); i += 8) {
          x ^= x << 13;
          x ^= x >> 7;
          x ^= x << 17;
          std::memcpy(block.data() + i, &x, 8);
        }
        break;
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return out ? 0 : 1;
}

int sha256(const char* path) {
  auto f = os::File::open(os::path_from_utf8(path), os::OpenMode::read);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().text().c_str());
    return 1;
  }
  std::vector<std::byte> buf(1 << 20);
  Sha256 h;
  for (;;) {
    auto n = f->read(buf);
    if (!n) return 1;
    if (*n == 0) break;
    h.update(std::span<const std::byte>(buf).first(*n));
  }
  std::printf("%s  %s\n", h.hex().c_str(), path);
  return 0;
}

int report(const Status& s) {
  if (s) return 0;
  std::fprintf(stderr, "%s\n", s.error().debug().c_str());
  return 1;
}

int serve(const char* path) {
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (!probe) return 1;
  std::uint64_t size = static_cast<std::uint64_t>(probe.tellg());
  // Each connection's thread reads through its own stream: clients are never serialised.
  const std::string file_path = path;
  testing::HttpTestServer server;
  testing::Route route;
  route.generated_size = size;
  route.generate = [file_path](std::uint64_t off, char* out, std::size_t n) {
    thread_local std::ifstream file;
    if (!file.is_open()) file.open(file_path, std::ios::binary);
    file.clear();
    file.seekg(static_cast<std::streamoff>(off));
    file.read(out, static_cast<std::streamsize>(n));
  };
  server.set("/image", route);
  std::printf("%s\n", server.url("/image").c_str());
  std::fflush(stdout);
  char c;
  while (std::fread(&c, 1, 1, stdin) == 1) {
  }
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "gen" && argc == 4) return gen(argv[2], std::stoull(argv[3]));
  if (cmd == "sha256" && argc == 3) return sha256(argv[2]);
  if (cmd == "verify" && argc == 5) return report(verify_image(os::path_from_utf8(argv[2]), std::stoull(argv[3]), argv[4]));
  if (cmd == "download" && argc == 6) {
    return report(download_image(argv[2], os::path_from_utf8(argv[3]), std::stoull(argv[4]), argv[5], nullptr));
  }
  if (cmd == "serve" && argc == 3) return serve(argv[2]);
  return usage();
}

// A download in a process of its own, for tests that end it abruptly:
//   varnel_download_child URL DEST SIZE SHA256
// Exit code 0 when the download succeeds, 1 when it fails (the error on standard error). The tests
// hold the body back while they look at the child, so it waits a minute for a silent server.
#include <chrono>
#include <cstdio>
#include <string>

#include "download/download.hpp"
#include "os/file.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 5) {
    std::fprintf(stderr, "usage: varnel_download_child URL DEST SIZE SHA256\n");
    return 2;
  }
  auto r = varnel::download_resumable(argv[1], varnel::os::path_from_utf8(argv[2]), std::stoull(argv[3]), argv[4],
                                      nullptr, 5000ms, 60s);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().debug().c_str());
    return 1;
  }
  return 0;
}

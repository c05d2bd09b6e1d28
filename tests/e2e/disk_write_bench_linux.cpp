// One whole write onto a block device, for scripts/bench (not a test):
//   varnel_disk_write_bench <device> <archive.zip> <image bytes> <image sha256>
// The application's write pipeline in this process; the helper's half of the transfer in a
// forked child that holds the device as the helper does (its raw disk opened O_EXCL with direct
// I/O, written in whole sectors, flushed, read back). The two talk over a socket pair with the
// real frames. The helper's ticket checks and its device safety checks are left out: they
// refuse loop devices, which is what this runs on.
// Prints "app_peak_rss_kib <n>" and "helper_peak_rss_kib <n>"; exits 0 on a verified write.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "disk_system.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"
#include "helper_client/helper_link.hpp"
#include "helper_client/pipe.hpp"
#include "pipeline/write_pipeline.hpp"
#include "transfer.hpp"

namespace {

using namespace varnel;

int helper_side(const std::string& device, std::uint64_t bytes, int fd) {
  PipeStream pipe(fd);
  auto disk = helper::platform_disk_system().open_raw_disk(device);
  if (!disk) return std::fprintf(stderr, "open %s: errno %d\n", device.c_str(), disk.error()), 1;
  const std::uint32_t sector = (*disk)->bytes_per_sector();
  auto hello = read_control(pipe);
  if (!hello || !std::holds_alternative<control::Hello>(*hello)) return 1;
  if (!write_control(pipe, control::Ready{})) return 1;
  auto r = helper::run_transfer(bytes, pipe, **disk, sector == 0 ? 512 : sector, {});
  if (!r) return std::fprintf(stderr, "helper: %s %s\n", r.error().code.c_str(), r.error().detail.c_str()), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: varnel_disk_write_bench DEVICE ARCHIVE BYTES SHA256\n");
    return 2;
  }
  const std::string device = argv[1];
  const std::filesystem::path archive = argv[2];
  const std::uint64_t bytes = std::stoull(argv[3]);
  const std::string sha = argv[4];
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(sv[0]);
    ::_exit(helper_side(device, bytes, sv[1]));
  }
  ::close(sv[1]);
  int code = 1;
  {
    HelperLink link(std::make_unique<PipeStream>(sv[0]));
    auto outcome = run_write_pipeline(archive, bytes, sha, std::string(64, 'a'), link, {}, {}, {}, {});
    close_pipe_handle(link);
    if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().debug().c_str());
    int status = 0;
    ::waitpid(child, &status, 0);
    code = outcome && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  struct rusage self {}, children {};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("app_peak_rss_kib %ld\nhelper_peak_rss_kib %ld\n", self.ru_maxrss, children.ru_maxrss);
  return code;
}

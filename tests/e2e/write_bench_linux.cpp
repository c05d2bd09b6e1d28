// One whole write as the application runs it, for scripts/bench-write (not a test):
//   varnel_write_bench <helper> <archive.zip> <image bytes> <image sha256> <target file>
// The ticket, the helper started as root, its pipe, the write pipeline with its read-back.
// Prints "app_peak_rss_kib <n>" and "helper_peak_rss_kib <n>"; exits 0 on a verified write.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "launch/helper_process.hpp"
#include "launch/prepared_ticket.hpp"
#include "launch/wait_helper.hpp"
#include "os/file.hpp"
#include "pipeline/write_pipeline.hpp"

int main(int argc, char** argv) {
  using namespace varnel;
  if (argc != 6) {
    std::fprintf(stderr, "usage: varnel_write_bench HELPER ARCHIVE BYTES SHA256 TARGET\n");
    return 2;
  }
  const std::filesystem::path helper = argv[1], archive = argv[2], target = argv[5];
  const std::uint64_t bytes = std::stoull(argv[3]);
  const std::string sha = argv[4];
  // The ticket lies beside the target: the helper writes only files in the ticket's folder.
  const auto work = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  Device d;
  d.os_path = os::path_to_utf8(target);
  d.position_id = "file:" + d.os_path;
  d.bus = MediaBus::usb;
  auto prepared = prepare_helper_ticket(work, d, TicketMode::file_test, bytes, sha);
  if (!prepared) return std::fprintf(stderr, "%s\n", prepared.error().debug().c_str()), 1;
  auto process = launch_helper(helper, prepared->ticket_path);
  if (!process) return std::fprintf(stderr, "%s\n", process.error().debug().c_str()), 1;
  auto link = wait_helper_connected(*prepared, *process, std::chrono::seconds(60));
  if (!link) return std::fprintf(stderr, "%s\n", link.error().debug().c_str()), 1;
  auto outcome = run_write_pipeline(archive, bytes, sha, prepared->token, *link, {}, {}, {}, {});
  close_pipe_handle(*link);
  remove_ticket_file(*prepared);
  if (!outcome) return std::fprintf(stderr, "%s\n", outcome.error().debug().c_str()), 1;
  // Reap the helper, so its peak memory is counted among the children.
  std::optional<std::int32_t> code = process->exit_code;
  while (!code && process->process) {
    code = process->process->poll_exit();
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  struct rusage self {}, children {};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("app_peak_rss_kib %ld\nhelper_peak_rss_kib %ld\n", self.ru_maxrss, children.ru_maxrss);
  return code == 0 ? 0 : 1;
}

// A stand-in for the helper program, started by the launch tests with a ticket path as its one
// argument. What it does is chosen by the ticket's "expect_uncompressed_sha256":
//   "serve"     creates the pipe, answers "hello" with "ready", waits for one more frame, exits 0;
//   "exit"      exits at once with code 2, writing nothing;
//   "fail-log"  appends one line to its log beside the ticket and exits with code 3;
//   "linger"    stays for two seconds without creating the pipe, then exits 0.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/launch/test_pipe_server.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"
#include "json/read.hpp"
#include "launch/helper_log.hpp"
#include "os/file.hpp"

namespace {

int run(const std::filesystem::path& ticket_path) {
  using namespace varnel;
  auto text = os::read_file(ticket_path);
  if (!text) return 10;
  auto v = json::parse(*text);
  if (!v || !v->find("pipe_name") || !v->find("expect_uncompressed_sha256")) return 11;
  const std::string mode = v->find("expect_uncompressed_sha256")->str;
  const std::string pipe = v->find("pipe_name")->str;
  if (mode == "exit") return 2;
  if (mode == "fail-log") {
    auto log = os::File::open(helper_log_path(ticket_path), os::OpenMode::append);
    if (log) (void)log->write_all("varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)\r\n");
    return 3;
  }
  if (mode == "linger") {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return 0;
  }
  auto server = test::create_test_pipe_server(pipe);
  if (!server) return 12;
  auto stream = (*server)->accept();
  if (!stream) return 13;
  auto hello = read_frame(**stream);
  if (!hello) return 14;
  auto msg = parse_control(hello->payload);
  if (!msg || !std::holds_alternative<control::Hello>(*msg)) return 15;
  if (!write_control(**stream, control::Ready{})) return 16;
  (void)read_frame(**stream);
  return 0;
}

}  // namespace

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 2) return 20;
  return run(std::filesystem::path(argv[1]));
}
#else
int main(int argc, char** argv) {
  if (argc != 2) return 20;
  return run(argv[1]);
}
#endif

// The stand-in helper program started for real: elevated through "runas" on Windows (Wine
// starts it without a prompt), directly on Linux; the wait for its pipe over the real pipe.
#include <gtest/gtest.h>

#include "core/launch/temp_dir.hpp"
#include "core/launch/test_pipe_server.hpp"
#include "launch/helper_log.hpp"
#include "launch/own_program.hpp"
#include "launch/prepared_ticket.hpp"
#include "launch/wait_helper.hpp"
#ifndef _WIN32
#include "launch/start_direct.hpp"
#endif

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include "os/wide.hpp"
#endif

namespace varnel {
namespace {

using namespace std::chrono_literals;

std::filesystem::path test_helper_program() {
  auto own = running_program_path();
#ifdef _WIN32
  return own->parent_path() / "launch_test_helper.exe";
#else
  return own->parent_path() / "launch_test_helper";
#endif
}

Result<HelperProcess> start_test_helper(const PreparedTicket& t) {
#ifdef _WIN32
  return launch_helper(test_helper_program(), t.ticket_path);
#else
  auto p = start_direct(test_helper_program(), t.ticket_path);
  if (!p) return std::unexpected(p.error());
  return helper_process_from(std::move(*p));
#endif
}

// A ticket whose digest field tells the stand-in what to do; the work folder has a space.
PreparedTicket make_ticket(const test::TempDir& tmp, const std::string& mode) {
  Device d;
  d.position_id = "PhysicalDrive9";
  d.os_path = "none";
  auto t = prepare_helper_ticket(tmp.path() / "work dir", d, TicketMode::file_test, 0, mode);
  EXPECT_TRUE(t) << t.error().debug();
  return *t;
}

WaitOptions fast() {
  WaitOptions o;
  o.connect_round = 100ms;
  o.retry = 20ms;
  o.grace = 50ms;
  return o;
}

TEST(RealHelper, ServesThePipeAndAnswersHello) {
  test::TempDir tmp;
  auto ticket = make_ticket(tmp, "serve");
  auto helper = start_test_helper(ticket);
  ASSERT_TRUE(helper) << helper.error().debug();
  auto o = fast();
  o.connect_round = 2s;
  auto link = wait_helper_connected(ticket, *helper, 20s, o);
  ASSERT_TRUE(link) << link.error().debug();
  EXPECT_EQ(link->server_pid(), helper->pid);
#ifdef _WIN32
  // The pipe carries the helper's protected DACL: the system and this user, full access.
  auto& stream = static_cast<PipeStream&>(link->stream());
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  ASSERT_EQ(GetSecurityInfo(reinterpret_cast<HANDLE>(stream.handle()), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  const std::string sddl = os::from_wide(text);
  LocalFree(text);
  LocalFree(sd);
  // Windows shows the generic right mapped to the pipe's own full access; Wine keeps it as given.
  std::string mapped = test::helper_pipe_dacl();
  for (std::size_t at; (at = mapped.find(";GA;")) != std::string::npos;) mapped.replace(at, 4, ";FA;");
  EXPECT_TRUE(sddl == test::helper_pipe_dacl() || sddl == mapped) << sddl;
#endif
  EXPECT_TRUE(link->handshake(ticket.token)) << "hello answered";
  EXPECT_TRUE(link->inject_files({}));  // "complete" lets the stand-in end
  close_pipe_handle(*link);
  remove_ticket_file(ticket);
}

TEST(RealHelper, ExitsBeforeItsPipe) {
  const std::string lead = "helper exited before pipe connect; exit_code=";
  const std::string log_line = "varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)";
  struct Case {
    std::string mode;
    std::string begins;
    std::string tail;  // empty: no log part at all
  } cases[] = {
      {"exit", lead + "2; last_connect_error=connect pipe: ", ""},
      {"fail-log", lead + "3; last_connect_error=connect pipe: ", log_line},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    auto ticket = make_ticket(tmp, c.mode);
    auto helper = start_test_helper(ticket);
    ASSERT_TRUE(helper) << helper.error().debug();
    auto link = wait_helper_connected(ticket, *helper, 20s, fast());
    ASSERT_FALSE(link) << c.mode;
    const std::string detail = link.error().params.at("detail");
    EXPECT_EQ(link.error().code, "RK-HELPER-PROTOCOL");
    EXPECT_TRUE(detail.starts_with(c.begins)) << detail;
    if (c.tail.empty()) {
      EXPECT_EQ(detail.find("helper_log_tail"), std::string::npos) << detail;
    } else {
      EXPECT_TRUE(detail.ends_with("; helper_log_tail=" + c.tail)) << detail;
    }
    EXPECT_FALSE(std::filesystem::exists(ticket.ticket_path));
    remove_ticket_file(ticket);
  }
}

TEST(RealHelper, PipeServedByAnotherProcessIsRefused) {
  test::TempDir tmp;
  auto ticket = make_ticket(tmp, "linger");
  // This test process serves the pipe; the started program never does.
  auto server = test::create_test_pipe_server(ticket.pipe_name);
  ASSERT_TRUE(server) << server.error().text();
  auto helper = start_test_helper(ticket);
  ASSERT_TRUE(helper) << helper.error().debug();
  auto link = wait_helper_connected(ticket, *helper, 20s, fast());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), CoreError::detail("RK-HELPER-PROTOCOL", "pipe server is not the started helper"));
  server->reset();
  remove_ticket_file(ticket);
}

}  // namespace
}  // namespace varnel

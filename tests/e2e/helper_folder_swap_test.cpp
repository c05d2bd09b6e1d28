// The real helper on both platforms: once it has read the ticket, renaming the ticket's folder
// and putting another folder in its place changes nothing about where it writes. The target named
// through the old path is refused, the log lands in the folder the helper took.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e_fixture.hpp"
#include "helper_client/connect.hpp"
#include "process/process.hpp"

namespace varnel {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

class HelperFolderSwap : public E2EFolder {
 protected:
  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    E2EFolder::TearDown();
  }
  std::thread runner_;
  process::ProcessResult<process::Captured> result_ = std::unexpected(process::ProcessError{});
};

TEST_F(HelperFolderSwap, ATicketFolderReplacedAfterTheReadIsNotWritten) {
  const fs::path app = work_ / "app";
  const fs::path moved = work_ / "app.old";
  std::error_code ec;
  fs::create_directories(app, ec);
  auto p = prepare_helper_ticket(app, file_device(app / "target.img"), TicketMode::file_test, 10, std::string(64, '0'));
  ASSERT_TRUE(p) << p.error().debug();
  prepared_ = std::move(*p);
  const fs::path log_name = helper_log_path(prepared_->ticket_path).filename();

  runner_ = std::thread([this] {
    result_ = process::run_captured({helper_program(), {os::path_to_utf8(prepared_->ticket_path)}});
  });
  // The helper deletes the ticket right after reading it.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (ticket_exists() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(ticket_exists());
  fs::rename(app, moved, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directory(app, ec);

  auto link = connect_helper_pipe(prepared_->pipe_name);
  ASSERT_TRUE(link) << link.error().debug();
  auto r = link->handshake(prepared_->token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::detail("RK-HELPER-DENIED", "filetest target outside the ticket folder"));
  runner_.join();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->exit_code, 3) << result_->err;
  EXPECT_TRUE(fs::is_empty(app, ec));  // neither the target nor the log went to the new folder
  EXPECT_EQ(os::read_file(moved / log_name).value_or(""),
            "varnel-helper: RK-HELPER-DENIED: filetest target outside the ticket folder (exit=3)\n");
  EXPECT_FALSE(fs::exists(moved / "target.img", ec));
}

}  // namespace
}  // namespace varnel

/*
 * Checks the start record's field order and values, the UTF-8 text of paths holding invalid
 * characters, and recursion that needs a big stack.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "os/big_stack.hpp"
#include "startup/start_record.hpp"
#include "text/path_text.hpp"

namespace varnel::app {
namespace {

TEST(StartRecord, FieldsInOrder) {
  auto f = start_record_fields(std::filesystem::path("/opt/varnel/varnel"), std::nullopt);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], (std::pair<std::string, std::string>{"version", "0.5.3"}));
#ifdef _WIN32
  EXPECT_EQ(f[1].second, "windows");
#else
  EXPECT_EQ(f[1].second, "linux");
#endif
  EXPECT_EQ(f[1].first, "os");
  EXPECT_EQ(f[2].first, "exe_path");
  EXPECT_EQ(f[3], (std::pair<std::string, std::string>{"log_path", ""}));
  auto none = start_record_fields(std::nullopt, std::nullopt);
  EXPECT_EQ(none[2].second, "");
#ifndef _WIN32
  EXPECT_EQ(f[2].second, "/opt/varnel/varnel");
  // The literal is split because a hex escape takes every hex digit after it, so 0xff would
  // swallow the a.
  EXPECT_EQ(text::path_text(std::filesystem::path("/tmp/\xff" "a")), "/tmp/\xEF\xBF\xBD" "a");
#else
  EXPECT_EQ(text::path_text(std::filesystem::path(std::wstring(L"C:\\x\xD800y"))), "C:\\x\xEF\xBF\xBDy");
#endif
}

// Needs more than the default stack of a thread on Windows (1 MiB).
void deep(int n, volatile char* sink) {
  // Volatile keeps each frame's 4096 bytes real: 1201 frames need about 4.9 million. Writing sink
  // after the call stops it becoming a loop.
  volatile char buf[4096];
  buf[0] = static_cast<char>(n);
  if (n > 0) deep(n - 1, buf);
  sink[0] = buf[0];
}

TEST(BigStack, RunsTheWorkAndWaits) {
  bool ran = false;
  ASSERT_TRUE(run_with_big_stack([&] {
    char sink[1];
    deep(1200, sink);  // about 5 MiB of stack
    ran = true;
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace varnel::app

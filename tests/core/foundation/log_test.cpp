/*
 * Checks the log's escaping, timestamps, line numbering and rotation, the last two on real
 * folders. Each folder test picks a fresh path, lets init open varnel.log there, and ends the
 * Log's scope before removing the folder.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/read.hpp"
#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace varnel;

namespace {
// The error_code overload keeps a failed cleanup from throwing and failing the test.
void remove_dir(const fs::path& d) {
  std::error_code ec;
  fs::remove_all(d, ec);
}
// Only builds a unique path; the folder itself is made later, by init or by the test.
fs::path fresh_dir(const char* name) {
  return fs::temp_directory_path() / (std::string("varnel-log-") + name + "-" + varnel::testing::random_suffix());
}
std::string slurp(const fs::path& p) { return os::read_file(p).value_or(""); }
}  // namespace

TEST(Log, NarrowEscaping) {
  std::string out;
  write_json_string(out,
                    "q\"b\\n\nbell\x07"
                    "e\xC3\xA9"
                    "bs\b\x1b\x7f");
  EXPECT_EQ(out,
            "\"q\\\"b\\\\n\\nbell\\u0007e\xC3\xA9"
            "bs\\u0008\\u001b\x7f\"");
}

TEST(Log, Timestamps) {
  // Times before 1970 are held at the epoch.
  EXPECT_EQ(format_utc_timestamp(-1), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_timestamp(1709251199), "2024-02-29T23:59:59Z");
  EXPECT_EQ(format_utc_timestamp(1741338302), "2025-03-07T09:05:02Z");
  EXPECT_EQ(format_utc_timestamp(253402300800), "10000-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp().size(), 20u);
}

TEST(Log, SequenceSkipsDroppedLinesAndSecondInitKeepsFirstPath) {
  fs::path d = fresh_dir("seq");
  {
    Log log;
    // Dropped events still take numbers 1 and 2, so the first line written after init carries 3.
    log.event("app", "dropped", {});
    log.event("app", "dropped", {});
    auto p = log.init(d / "nested");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, d / "nested" / "varnel.log");
    EXPECT_EQ(log.init(d / "other"), p);
    EXPECT_FALSE(fs::exists(d / "other"));
    log.event("app", "app.start", {{"k", "v\"1"}, {"k", "2"}});
    std::string text = slurp(*p);
    auto v = json::parse(text.substr(0, text.size() - 1));
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->members[1].key, "seq");
    EXPECT_EQ(v->members[1].value.u64, 3u);
    EXPECT_NE(text.find(R"(,"step":"app","event":"app.start","k":"v\"1","k":"2"})"
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(log.current_path(), p);
  }
  remove_dir(d);
}

TEST(Log, RotationAtOpenAndAfterWrite) {
  // The limit itself is allowed: a file of exactly kLogRotateBytes stays, one byte more moves it
  // to varnel.log.1 and starts an empty file.
  for (std::uint64_t existing : {kLogRotateBytes, kLogRotateBytes + 1}) {
    fs::path d = fresh_dir("open");
    fs::create_directories(d);
    { std::ofstream(d / "varnel.log", std::ios::binary) << std::string(existing, 'x'); }
    {
      Log log;
      ASSERT_TRUE(log.init(d).has_value());
    }
    const bool rotated = existing > kLogRotateBytes;
    EXPECT_EQ(fs::exists(d / "varnel.log.1"), rotated);
    EXPECT_EQ(fs::file_size(d / "varnel.log"), rotated ? 0u : existing);
    remove_dir(d);
  }
  fs::path d = fresh_dir("write");
  fs::create_directories(d);
  {
    Log log;
    ASSERT_TRUE(log.init(d).has_value());
    // Fill to just under the limit with one big line, then cross it.
    std::string pad(kLogRotateBytes - 200, 'p');
    log.event("t", "fill", {{"pad", pad}});
    const auto after_fill = fs::file_size(d / "varnel.log");
    ASSERT_LE(after_fill, kLogRotateBytes);
    // The padding left 200 bytes up to the limit, so 300 more must cross it. Rotation follows the
    // write: the crossing line stays whole in the old file and the next one opens the new file.
    log.event("t", "crossing", {{"pad", std::string(300, 'q')}});
    log.event("t", "next", {});
    std::string old = slurp(d / "varnel.log.1");
    std::string cur = slurp(d / "varnel.log");
    EXPECT_NE(old.find("\"crossing\""), std::string::npos);
    EXPECT_EQ(old.back(), '\n');
    EXPECT_EQ(old.rfind("\"crossing\""), old.find("\"crossing\""));
    EXPECT_NE(cur.find("\"next\""), std::string::npos);
    EXPECT_EQ(cur.find("\"crossing\""), std::string::npos);
  }
  remove_dir(d);
}

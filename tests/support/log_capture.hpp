#pragma once
// Reads what the process-wide log gained since a mark. The first use points the process log at
// a fresh temporary folder for this test program (the log keeps its first folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "json/read.hpp"
#include "log/log.hpp"
#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {

struct LogLine {
  std::string step;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // after "event", in order
};

// Removes the test program's log folder when the program ends.
struct TestLogFolder {
  std::filesystem::path dir;
  ~TestLogFolder() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline std::filesystem::path test_log_path() {
  static TestLogFolder folder;
  static std::filesystem::path path = [] {
    auto cur = current_log_path();
    if (cur) return *cur;
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("varnel-testlog-" + random_suffix());
    folder.dir = dir;
    return init_log(dir).value_or(dir / "varnel.log");
  }();
  return path;
}

class LogMark {
 public:
  LogMark() : start_(os::read_file(test_log_path()).value_or("").size()) {}
  // Lines written since the mark, optionally only those of one step.
  std::vector<LogLine> lines(std::string_view step = {}) const {
    std::string text = os::read_file(test_log_path()).value_or("");
    std::vector<LogLine> out;
    std::size_t pos = std::min(start_, text.size());
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      auto v = json::parse(std::string_view(text).substr(pos, nl - pos));
      pos = nl + 1;
      if (!v) continue;
      LogLine line;
      bool after_event = false;
      for (const auto& m : v->members) {
        if (m.key == "step") line.step = m.value.str;
        else if (m.key == "event") { line.event = m.value.str; after_event = true; }
        else if (after_event) line.fields.emplace_back(m.key, m.value.str);
      }
      if (step.empty() || line.step == step) out.push_back(std::move(line));
    }
    return out;
  }
  std::vector<std::string> events(std::string_view step = {}) const {
    std::vector<std::string> out;
    for (auto& l : lines(step)) out.push_back(l.event);
    return out;
  }

 private:
  std::size_t start_;
};

}  // namespace varnel::testing

#pragma once
// The application's JSON-lines log "varnel.log", rotated to "varnel.log.1" beyond 5 MiB.
// Nothing here fails the caller: a line that cannot be written is dropped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file.hpp"

namespace varnel {

inline constexpr std::uint64_t kLogRotateBytes = 5'242'880;

using LogField = std::pair<std::string_view, std::string_view>;

// One log: the process has one (below); tests make their own.
class Log {
 public:
  std::optional<std::filesystem::path> init(const std::filesystem::path& dir);
  std::optional<std::filesystem::path> current_path();
  void event(std::string_view step, std::string_view event, std::initializer_list<LogField> fields);
  void event(std::string_view step, std::string_view event, const std::vector<LogField>& fields);
  void event(std::string_view step, std::string_view event, const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  void write_line(const std::string& line);
  template <class It>
  std::string build(std::string_view step, std::string_view event, It begin, It end);
  std::mutex lock_;
  bool broken_ = false;
  std::optional<std::filesystem::path> path_;
  os::File file_;
  std::uint64_t size_ = 0;
  std::atomic<std::uint64_t> seq_{0};
};

// The process-wide log.
Log& process_log();

std::optional<std::filesystem::path> init_log(const std::filesystem::path& dir);
std::optional<std::filesystem::path> current_log_path();
void log_event(std::string_view step, std::string_view event, std::initializer_list<LogField> fields = {});
void log_event(std::string_view step, std::string_view event, const std::vector<LogField>& fields);
void log_event(std::string_view step, std::string_view event,
               const std::vector<std::pair<std::string, std::string>>& fields);

// The log's own escaping: \" \\ \n \r \t, other characters below U+0020 as \u00xx,
// everything else (U+007F and non-ASCII included) unchanged.
void write_json_string(std::string& buf, std::string_view s);

// "YYYY-MM-DDTHH:MM:SSZ" of the system clock (before 1970 counts as 1970-01-01T00:00:00Z).
std::string utc_timestamp();
// The same form for a given count of seconds since 1970 (negative counts as 0).
std::string format_utc_timestamp(std::int64_t unix_seconds);

}  // namespace varnel

/*
 * Appends events to a log file as one JSON object per line and moves the file aside when it grows
 * past kLogRotateBytes. An event is first built into a complete line without the lock and then
 * written under it, so lines from different threads do not mix. Lines are dropped until init has
 * set a path, and an exception caught in init or write_line switches the log off with nothing here
 * to switch it on again. The free functions at the end pass through to one shared Log.
 */
#include "log/log.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace varnel {

void write_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Unsigned, because a signed char would make UTF-8 bytes above 0x7f negative and send them
    // into the control-character branch.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string format_utc_timestamp(std::int64_t secs) {
  if (secs < 0) secs = 0;
  const std::int64_t days = secs / 86400;
  const std::int64_t sod = secs % 86400;
  // Days to civil date, counting from 0000-03-01 so leap days end the year.
  const std::int64_t z = days + 719468;
  // An era is 400 years of 146097 days. Take 951782400 s, which is day 11016: z is 730484, era is
  // 4 and doe is 146096, the last day of its era.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The example gives (146096 - 100 + 4 - 1) / 365
  // = 399; without the last term it would spill over to 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. In the example doy is 365, so mp is 11, d is 29 and m is 2,
  // which moves y from 1999 to 2000: the date is 2000-02-29.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sod / 3600),
                static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60));
  return buf;
}

std::string utc_timestamp() {
  using namespace std::chrono;
  const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // duration_cast truncates towards zero; a clock before 1970 counts as 0 anyway.
  return format_utc_timestamp(static_cast<std::int64_t>(secs));
}

namespace {
// Opens the log for appending, shared for read, write and delete. As every file this program
// writes, never through a link and only when the file there is the user's own (os::File), so a
// link planted at the name cannot steer the records into another file.
os::IoResult<os::File> open_log(const std::filesystem::path& p) { return os::File::open(p, os::OpenMode::append); }

std::filesystem::path rotated_path(const std::filesystem::path& p) {
  std::filesystem::path r = p;
  // Replaces only the last extension, so varnel.log becomes varnel.log.1.
  r.replace_extension(".log.1");
  return r;
}
}  // namespace

std::optional<std::filesystem::path> Log::init(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "varnel.log";
  std::lock_guard g(lock_);
  if (broken_) return std::nullopt;
  // The first successful call fixes the path; a later one gets it back whatever directory it
  // names.
  if (path_) return path_;
  try {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto existing = std::filesystem::file_size(path, ec);
    // A missing file sets ec and skips this. The rename has to come before the open, so that the
    // new handle belongs to the fresh file.
    if (!ec && existing > kLogRotateBytes) (void)os::replace_file(path, rotated_path(path));
    auto f = open_log(path);
    if (!f) return std::nullopt;
    auto sz = f->size();
    size_ = sz ? *sz : 0;
    file_ = std::move(*f);
    path_ = path;
    return path_;
  } catch (...) {
    broken_ = true;
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> Log::current_path() {
  std::lock_guard g(lock_);
  if (broken_) return std::nullopt;
  return path_;
}

template <class It>
std::string Log::build(std::string_view step, std::string_view event, It begin, It end) {
  // Taken before the lock, so threads may write their lines out of number order, and a dropped
  // line still uses up its number.
  const std::uint64_t seq = seq_.fetch_add(1, std::memory_order_seq_cst) + 1;
  std::string line;
  line.reserve(256);
  line += "{\"ts\":\"";
  line += utc_timestamp();
  line += "\",\"seq\":";
  line += std::to_string(seq);
  line += ",\"step\":";
  write_json_string(line, step);
  line += ",\"event\":";
  write_json_string(line, event);
  for (It it = begin; it != end; ++it) {
    line += ',';
    write_json_string(line, it->first);
    line += ':';
    write_json_string(line, it->second);
  }
  line += "}\n";
  return line;
}

void Log::write_line(const std::string& line) {
  std::lock_guard g(lock_);
  if (broken_ || !path_) return;
  try {
    if (!file_.write_all(line)) return;
    size_ += line.size();
    if (size_ > kLogRotateBytes) {
      // The size goes back to 0 only after both the rename and the reopening worked; otherwise the
      // next line written tries again.
      if (os::replace_file(*path_, rotated_path(*path_))) {
        if (auto f = open_log(*path_)) {
          file_ = std::move(*f);
          size_ = 0;
        }
      }
    }
  } catch (...) {
    broken_ = true;
  }
}

void Log::event(std::string_view step, std::string_view ev, std::initializer_list<LogField> fields) {
  write_line(build(step, ev, fields.begin(), fields.end()));
}
void Log::event(std::string_view step, std::string_view ev, const std::vector<LogField>& fields) {
  write_line(build(step, ev, fields.begin(), fields.end()));
}
void Log::event(std::string_view step, std::string_view ev,
                const std::vector<std::pair<std::string, std::string>>& fields) {
  write_line(build(step, ev, fields.begin(), fields.end()));
}

Log& process_log() {
  static Log* log = new Log();  // never destroyed: threads may log until the process ends
  return *log;
}

std::optional<std::filesystem::path> init_log(const std::filesystem::path& dir) { return process_log().init(dir); }
std::optional<std::filesystem::path> current_log_path() { return process_log().current_path(); }
void log_event(std::string_view step, std::string_view event, std::initializer_list<LogField> fields) {
  process_log().event(step, event, fields);
}
void log_event(std::string_view step, std::string_view event, const std::vector<LogField>& fields) {
  process_log().event(step, event, fields);
}
void log_event(std::string_view step, std::string_view event,
               const std::vector<std::pair<std::string, std::string>>& fields) {
  process_log().event(step, event, fields);
}

}  // namespace varnel

#include "fatal_exit.hpp"

#include <cstdio>
#include <optional>

#include "native_target.hpp"
#include "plain_file.hpp"
#include "process_exit.hpp"

namespace varnel::helper {

namespace {
struct HelperLog {
  const PinnedFolder* folder;
  std::filesystem::path name;
};
// Never destroyed: the process ends through exit_now, and a watchdog exit must not race a
// destructor of this record.
HelperLog* helper_log = nullptr;
}  // namespace

void set_helper_log(const PinnedFolder& folder, std::filesystem::path name) {
  if (helper_log == nullptr) helper_log = new HelperLog{&folder, std::move(name)};
}

std::string failure_line(std::string_view code, std::string_view detail) {
  std::string line = "varnel-helper: ";
  line += code;
  line += ": ";
  line += detail;
  return line;
}

void append_helper_log(const PinnedFolder& folder, const std::filesystem::path& name, std::string_view code,
                       std::string_view detail) {
  // The log lies in the application's folder: a planted link, other non-file or second name of
  // a file kept elsewhere is not written.
  auto handle = open_plain_file(folder, name, PlainOpen::append_create);
  if (!handle) return;
  if (auto links = link_count(*handle); !links || *links != 1) {
    close_native(*handle);
    return;
  }
  const std::string line = failure_line(code, detail) + " (exit=3)\n";
  (void)adopt_native_target(*handle, false)->write_all(std::as_bytes(std::span(line.data(), line.size())));
}

void fatal_exit(std::string_view code, std::string_view detail) {
  std::string line = failure_line(code, detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (helper_log != nullptr) append_helper_log(*helper_log->folder, helper_log->name, code, detail);
  exit_now(kExitFailure);
}

}  // namespace varnel::helper

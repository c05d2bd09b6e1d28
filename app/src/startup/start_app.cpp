#include "startup/start_app.hpp"

#include <cstdio>
#include <cstdlib>

#include "log/log.hpp"
#include "os/big_stack.hpp"
#include "places/cache_dir.hpp"
#include "places/own_folder.hpp"
#include "startup/start_record.hpp"

namespace varnel::app {

StartInfo begin_start() {
  StartInfo s;
  auto dir = working_folder();
  if (dir) {
    s.work_dir = std::move(*dir);
    s.log_path = init_log(s.work_dir);
  } else if (dir.error().kind == FolderProblem::Kind::refused) {
    fatal(dir.error().reason);  // someone else's place or a link: nothing of ours goes there
  } else {
    // It cannot be made (a read-only place, say): the start goes on without a log, says so once
    // for whoever looks for the log, and each command that needs the folder says why it cannot
    // have it.
    std::fprintf(stderr, "%s; this run keeps no log\n", dir.error().reason.c_str());
    s.work_dir = lexical_folder(cache_dir_path());
  }
  log_start(s.log_path);
  return s;
}

AppContext build_context() {
  std::optional<AppContext> ctx;
  if (!run_with_big_stack([&] { ctx = app_context(embedded_assets()); })) fatal(kThreadFailure);
  return std::move(*ctx);
}

void report_not_answered(std::string_view why) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(kNotAnswered.size()), kNotAnswered.data(),
               static_cast<int>(why.size()), why.data());
  log_event("app", "app.not_answered", {{"detail", why}});
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  end_process(1);
}

}  // namespace varnel::app

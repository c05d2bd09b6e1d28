/*
 * Writes each notice to stderr and to the log; the view needs no terminating NUL.
 */
#include <cstdio>

#include "log/log.hpp"
#include "shell/window_shell.hpp"

namespace varnel::app {

void report_shell_notice(std::string_view notice) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(notice.size()), notice.data());
  log_event("app", "app.single_instance", {{"detail", notice}});
}

}  // namespace varnel::app

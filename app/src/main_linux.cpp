// varnel on Linux: the start-up in its order, then the GTK window shell's event loop.
#include <memory>
#include <optional>
#include <string>

#include "commands/command_spec.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "enumerate/enumerator.hpp"
#include "json/read.hpp"
#include "json/record.hpp"
#include "runtime/task_runtime.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "startup/start_app.hpp"

using namespace varnel;
using namespace varnel::app;

namespace {

// Under VARNEL_AUTOMATION only: "automation_emit" {event, payloads: [JSON text, ...]} emits the
// event once per payload, in order, from a worker thread, so a test can watch events travel from
// a background thread to the page.
bool automation_command(shell::InvokeRequest& request, TaskRuntime& runtime, AppHandle& app) {
  if (request.command != "automation_emit") return false;
  const auto* payload = std::get_if<shell::JsonPayload>(&request.payload);
  std::optional<json::Value> doc;
  if (payload != nullptr) {
    if (auto parsed = json::parse(payload->text); parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  const json::Value* event = doc ? doc->find("event") : nullptr;
  const json::Value* list = doc ? doc->find("payloads") : nullptr;
  auto texts = list != nullptr ? json::get_array(*list, json::get_string)
                               : json::ReadResult<std::vector<std::string>>(std::unexpected(json::ReadError{}));
  if (event == nullptr || !event->is_string() || !texts) {
    request.respond(shell::refuse("automation_emit needs {event: text, payloads: [JSON text]}"));
    return true;
  }
  runtime.spawn([&app, name = event->str, payloads = std::move(*texts)] {
    for (const auto& p : payloads) app.emit(name, p);
  });
  request.respond(shell::resolve("null"));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // 1-3: working directory, log, start record.
  begin_start();

  // 4-8: the facilities, the state and the command handler the shell will be built with. The
  // state, the runtime and the command context live until the process ends.
  auto* state = new AppState;
  TaskRuntime* runtime = make_worker_pool(4).release();
  const bool automation = automation_requested();
  AppHandle* events = nullptr;
  CommandContext* commands = nullptr;
  shell::AppCommandHandler handler = [&commands, &events, runtime, automation](shell::InvokeRequest& request) {
    if (dispatch_command(*commands, request)) return true;
    return automation && automation_command(request, *runtime, *events);
  };

  // 9: the compiled-in configuration, on a thread with an 8 MiB stack.
  static AppContext* context = new AppContext(build_context());

  // 10: the shell (event loop, single instance, process exit). A later start ends here.
  auto built = GtkShell::build(*context, argc, argv, handler, automation);
  if (!built) fatal(std::string(kShellFailure) + ": " + built.error());
  GtkShell* shell = built->release();  // lives until the process ends
  if (shell->is_later_start()) end_process(0);
  events = &shell->events();
  commands = new CommandContext{*state, shell->events(), *runtime,
                                [](const std::filesystem::path& app_data) { return new_disk_enumerator(app_data); }};

  // 11: the event loop; the main window is made as it starts.
  auto ran = shell->run();
  if (!ran) fatal(std::string(kSetupFailure) + ran.error());
  end_process(*ran);
}

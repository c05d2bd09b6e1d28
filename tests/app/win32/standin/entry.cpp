// The stand-in runtime's entry: the loader's one export, which opens the stand-in on the calling
// (window) thread, connects the test's control channel when one is named, and completes with the
// environment.
#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "control.hpp"
#include "control_frames.hpp"
#include "controller.hpp"
#include "planned_failure.hpp"
#include "ui_thread.hpp"

namespace varnel::standin {
namespace {

// Runs one command of the test on the window thread and waits for its answer.
std::vector<std::string> on_window_thread(std::vector<std::string> command) {
  struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> answer{"error", "the window thread did not answer"};
  };
  auto pending = std::make_shared<Pending>();
  run_later([pending, command = std::move(command)] {
    auto answer = run_command(command);
    std::lock_guard lock(pending->m);
    pending->answer = std::move(answer);
    pending->done = true;
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->m);
  pending->cv.wait_for(lock, std::chrono::seconds(30), [&] { return pending->done; });
  return pending->answer;
}

void serve_control(std::wstring pipe) {
  HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  while (auto command = read_frame(h)) {
    if (!write_frame(h, on_window_thread(std::move(*command)))) break;
  }
  CloseHandle(h);
}

void open_control_channel() {
  static bool opened = false;
  if (opened) return;
  opened = true;
  const char* pipe = std::getenv(kPipeVariable);
  if (!pipe || !*pipe) return;
  std::thread(serve_control, wide(pipe)).detach();
}

}  // namespace
}  // namespace varnel::standin

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace varnel::standin;
  if (!handler) return E_POINTER;
  if (auto failure = planned_failure("create")) return *failure;
  if (!open_ui_thread()) return HRESULT_FROM_WIN32(GetLastError());
  note_user_data_folder(user_data_folder ? user_data_folder : L"");
  open_control_channel();
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler, true);
  run_later([done] {
    if (auto failure = planned_failure("environment")) {
      done->Invoke(*failure, nullptr);
      return;
    }
    Ref<Environment> env(new Environment);
    done->Invoke(S_OK, env.get());
  });
  return S_OK;
}

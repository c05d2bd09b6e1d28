/*
 * Carries closures to one thread through a message-only window: run_later posts a heap copy, and
 * window_proc runs it when that thread's message loop dispatches the message. open_ui_thread has
 * to succeed first, because it creates the window and records the thread id that on_window_thread
 * compares against.
 */
#include "ui_thread.hpp"

#include <windows.h>

#include <atomic>
#include <memory>

namespace varnel::standin {
namespace {

constexpr UINT kWorkMessage = WM_APP + 0x5A;
constexpr wchar_t kClass[] = L"VarnelStandinRuntime";
HWND g_window = nullptr;
std::atomic<DWORD> g_window_thread{0};
std::atomic<long> g_wrong_thread_calls{0};

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWorkMessage) {
    // Like the runtime, the stand-in does not guard the program's handlers: whatever they throw
    // passes through here.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lp));
    (*work)();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool open_ui_thread() {
  if (g_window) return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kClass;
  // The class outlives a failed window creation, so a second attempt must accept that it is
  // already registered.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  g_window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (g_window) g_window_thread = GetCurrentThreadId();
  return g_window != nullptr;
}

void run_later(std::function<void()> work) {
  if (!g_window) return;
  auto* heap = new std::function<void()>(std::move(work));
  // A message that was not posted never reaches window_proc, so the closure is freed here.
  if (!PostMessageW(g_window, kWorkMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

bool on_window_thread() {
  // Zero means no window has been made yet; until then every thread is refused.
  DWORD id = g_window_thread.load();
  return id != 0 && GetCurrentThreadId() == id;
}

HRESULT wrong_thread() {
  ++g_wrong_thread_calls;
  return RPC_E_WRONG_THREAD;
}

long wrong_thread_calls() { return g_wrong_thread_calls.load(); }

}  // namespace varnel::standin

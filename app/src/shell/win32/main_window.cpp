/*
 * Creates the main window hidden, keeps its size right across monitors of different DPI, and turns
 * its messages into calls to the resize and focus handlers and the thread queue. create()
 * registers the class, makes the window, sizes it and attaches the queue; show() needs it to have
 * succeeded. Messages enter at window_proc, which finds the object through the window's user data
 * and passes them to handle(). WM_DESTROY cuts that link and clears hwnd_, so the destructor does
 * not destroy a window the user has already closed.
 */
#include "shell/win32/main_window.hpp"

#include <cmath>
#include <utility>

#include "shell/win32/boundary_fault.hpp"
#include "shell/win32/system_error_text.hpp"

namespace varnel::app::win32 {
namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

// Rounds to the nearest pixel: 800 logical pixels at 144 DPI give 800 * 144 / 96 = 1200.
int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / kDefaultDpi));
}

// GetDpiForWindow gives 0 for an invalid window; the default keeps sizes from collapsing to 0.
UINT window_dpi(HWND hwnd) {
  UINT dpi = GetDpiForWindow(hwnd);
  return dpi ? dpi : kDefaultDpi;
}

}  // namespace

void use_per_monitor_dpi() {
  // Present from Windows 10 1703; older systems keep the system DPI awareness.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  // Looked up at run time, since a missing import would keep the program from starting. The call
  // has to come before the first window is created.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set_context = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set_context) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

SIZE outer_size(double width, double height, UINT dpi) {
  RECT r{0, 0, scaled(width, dpi), scaled(height, dpi)};
  if (!AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi)) {
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  }
  // The adjustment moves the edges outward from the client area, so left and top may be negative
  // and the size is the difference of the edges.
  return SIZE{r.right - r.left, r.bottom - r.top};
}

MainWindow::MainWindow(MainWindowSpec spec, WindowThreadQueue& queue)
    : spec_(std::move(spec)), queue_(queue) {}

MainWindow::~MainWindow() {
  // DestroyWindow sends WM_DESTROY before it returns, so handle() still runs here and uses queue_,
  // which must outlive this object. The icons go last, when no window shows them.
  if (hwnd_) DestroyWindow(hwnd_);
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

std::expected<void, std::string> MainWindow::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &MainWindow::window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kMainWindowClass;
  // The class outlives the window, so a second create() in the same process finds it registered
  // and goes on.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(system_error_text("RegisterClassExW", GetLastError()));
  }
  // Placed by the system; sized once its monitor (and so its DPI) is known.
  hwnd_ = CreateWindowExW(kExStyle, kMainWindowClass, spec_.title.c_str(), kStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                          this);
  if (!hwnd_) return std::unexpected(system_error_text("CreateWindowExW", GetLastError()));
  SIZE size = outer_size(spec_.width, spec_.height, window_dpi(hwnd_));
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  set_icon();
  queue_.attach(hwnd_);
  return {};
}

void MainWindow::set_icon() {
  // The group's image nearest the system's icon sizes; without one the window keeps the default.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  UINT dpi = window_dpi(hwnd_);
  int big = GetSystemMetricsForDpi(SM_CXICON, dpi);
  int small = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  if (big <= 0) big = 32;
  if (small <= 0) small = 16;
  // Loaded without LR_SHARED, so this object owns both icons and the destructor frees them.
  big_icon_ = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, big, big, LR_DEFAULTCOLOR));
  small_icon_ = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, small, small, LR_DEFAULTCOLOR));
  if (big_icon_) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
}

void MainWindow::show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
}

void MainWindow::raise() {
  if (!hwnd_ || !IsWindowVisible(hwnd_) || IsIconic(hwnd_)) return;
  if (GetForegroundWindow() == hwnd_) return;
  SetForegroundWindow(hwnd_);
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE carries the `this` given to CreateWindowExW. hwnd_ is set already here because
  // handle() needs it for messages that arrive before CreateWindowExW returns.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<MainWindow*>(cs->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // No object is linked before WM_NCCREATE (WM_GETMINMAXINFO comes earlier) or after WM_DESTROY.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    return self->handle(msg, wp, lp);
  } catch (...) {
    report_fault("main window procedure", std::current_exception());
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // Windows expects an outer size in physical pixels here, so the minimum is worked out anew
      // at the window's present DPI.
      SIZE min = outer_size(spec_.min_width, spec_.min_height, window_dpi(hwnd_));
      info->ptMinTrackSize = POINT{min.cx, min.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimized window has an empty client area; skipping it leaves the handler with the last
      // real size.
      if (on_resize_ && wp != SIZE_MINIMIZED) {
        RECT client;
        GetClientRect(hwnd_, &client);
        on_resize_(client);
      }
      return 0;
    case WM_SETFOCUS:
      if (on_focus_) on_focus_();
      return 0;
    case WindowThreadQueue::kWakeMessage:
      queue_.drain();
      return 0;
    case WM_DESTROY:
      queue_.detach();
      // WM_NCDESTROY still follows; with the link cleared it goes to DefWindowProcW with its own
      // handle instead of reaching handle() with a null hwnd_.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

}  // namespace varnel::app::win32

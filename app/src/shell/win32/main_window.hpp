#pragma once
// The main window: class and title "Varnel", sized in logical pixels scaled by the DPI of the
// monitor it is on, placed by the system, never smaller than its minimum size, with the icon of
// the program's icon group 32512. The web view fills its client area.

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "shell/win32/window_thread_queue.hpp"

namespace varnel::app::win32 {

struct MainWindowSpec {
  std::wstring title;
  double width = 0;  // client area, logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
};

inline constexpr wchar_t kMainWindowClass[] = L"Varnel";
inline constexpr int kIconGroup = 32512;

// Makes the process aware of each monitor's DPI (the program's manifest declares nothing of it).
void use_per_monitor_dpi();

// The outer size of a window of the main window's style whose client area is `width` x `height`
// logical pixels, at `dpi`.
SIZE outer_size(double width, double height, UINT dpi);

class MainWindow {
 public:
  MainWindow(MainWindowSpec spec, WindowThreadQueue& queue);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, hidden; the text is the system's reason on failure.
  std::expected<void, std::string> create();
  void show();
  HWND hwnd() const { return hwnd_; }

  // Brings the window to the foreground when it is visible, not minimized and not already there.
  void raise();

  // Called with the client rectangle whenever it changes size, and on focus.
  void on_resize(std::function<void(const RECT&)> handler) { on_resize_ = std::move(handler); }
  void on_focus(std::function<void()> handler) { on_focus_ = std::move(handler); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void set_icon();

  MainWindowSpec spec_;
  WindowThreadQueue& queue_;
  HWND hwnd_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::function<void(const RECT&)> on_resize_;
  std::function<void()> on_focus_;
};

}  // namespace varnel::app::win32

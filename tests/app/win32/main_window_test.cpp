// The main window's geometry and the ordered hand-over of work to its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/win32/main_window.hpp"
#include "shell/win32/window_thread_queue.hpp"

namespace varnel::app::win32 {
namespace {

// Sizes are logical, at 96 dpi: 920 by 700 to open, 780 by 600 as the minimum.
MainWindowSpec varnel_spec() { return MainWindowSpec{L"Varnel", 920.0, 700.0, 780.0, 600.0}; }

SIZE window_size(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

TEST(MainWindow, OpensAtItsLogicalSizeWithClassAndTitle) {
  WindowThreadQueue queue;
  MainWindow window(varnel_spec(), queue);
  ASSERT_TRUE(window.create().has_value());
  UINT dpi = GetDpiForWindow(window.hwnd());
  RECT client;
  GetClientRect(window.hwnd(), &client);
  // The client area, not the outer frame, carries the logical size: at 144 dpi 920 becomes 1380
  // pixels.
  EXPECT_EQ(client.right, MulDiv(920, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(700, dpi, 96));

  wchar_t text[64];
  GetClassNameW(window.hwnd(), text, 64);
  EXPECT_STREQ(text, L"Varnel");
  GetWindowTextW(window.hwnd(), text, 64);
  EXPECT_STREQ(text, L"Varnel");
  LONG style = GetWindowLongW(window.hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME);
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
}

TEST(MainWindow, MinimumTrackSizeIsTheMinimumClientAreaAtTheWindowsDpi) {
  WindowThreadQueue queue;
  MainWindow window(varnel_spec(), queue);
  ASSERT_TRUE(window.create().has_value());
  UINT dpi = GetDpiForWindow(window.hwnd());

  MINMAXINFO info{};
  // An arbitrary marker: if it is still there after the message, the window left the maximum
  // alone.
  info.ptMaxTrackSize = POINT{12345, 12345};
  SendMessageW(window.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // The minimum applies to the client area, so the frame for this dpi is added before comparing
  // with the outer track size.
  RECT expected{0, 0, MulDiv(780, dpi, 96), MulDiv(600, dpi, 96)};
  AdjustWindowRectExForDpi(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  EXPECT_EQ(info.ptMinTrackSize.x, expected.right - expected.left);
  EXPECT_EQ(info.ptMinTrackSize.y, expected.bottom - expected.top);
  // No maximum of its own.
  EXPECT_EQ(info.ptMaxTrackSize.x, 12345);

  // The system keeps the window at least that large; larger is free.
  SetWindowPos(window.hwnd(), nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SIZE small = window_size(window.hwnd());
  EXPECT_EQ(small.cx, info.ptMinTrackSize.x);
  EXPECT_EQ(small.cy, info.ptMinTrackSize.y);
  SetWindowPos(window.hwnd(), nullptr, 0, 0, 1100, 900, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SIZE large = window_size(window.hwnd());
  EXPECT_EQ(large.cx, 1100);
  EXPECT_EQ(large.cy, 900);
}

TEST(MainWindow, OuterSizeScalesWithDpi) {
  SIZE at96 = outer_size(920, 700, 96);
  SIZE at192 = outer_size(920, 700, 192);
  EXPECT_GT(at96.cx, 920);
  EXPECT_GT(at192.cx, 1840);
  // The frame may at most double, plus 8 pixels for rounding. With a 16 pixel frame at 96 dpi, the
  // width at 192 must stay below 1840 + 32 + 8 = 1880.
  EXPECT_LT(at192.cx, 1840 + 2 * (at96.cx - 920) + 8);
}

// Work posted from several threads runs on the window thread, all of it, in posting order.
TEST(WindowThreadQueue, RunsEveryPostOnTheWindowThreadInOrder) {
  WindowThreadQueue queue;
  MainWindow window(varnel_spec(), queue);
  // Posts made before the window exists wait for it.
  std::vector<int> seen;
  queue.post([&seen] { seen.push_back(-1); });
  ASSERT_TRUE(window.create().has_value());

  constexpr int kThreads = 4, kEach = 400;
  std::mutex order;  // takes a ticket and posts as one step, so tickets are the posting order
  int next_ticket = 0;
  std::atomic<int> off_thread{0};
  // This thread creates the window and pumps its messages, so it is the one the posted work must
  // run on.
  DWORD window_thread = GetCurrentThreadId();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard lock(order);
        int ticket = next_ticket++;
        // The work touches seen without a lock, which holds as long as it runs on the window
        // thread; off_thread is atomic so that a stray run elsewhere is still counted.
        queue.post([&seen, &off_thread, window_thread, ticket] {
          if (GetCurrentThreadId() != window_thread) ++off_thread;
          seen.push_back(ticket);
        });
      }
    });
  }
  // Nothing pumps messages during the joins, so post must return without waiting for its work to
  // run.
  for (auto& p : posters) p.join();
  auto deadline = GetTickCount64() + 30'000;
  MSG msg;
  // Expects 4 * 400 tickets plus the early -1, 1601 entries; the deadline turns lost work into a
  // failure instead of a hang.
  while (seen.size() < kThreads * kEach + 1 && GetTickCount64() < deadline) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(1);
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach + 1));
  EXPECT_EQ(seen.front(), -1);
  // The early post takes index 0, so ticket n sits at index n + 1.
  for (int i = 1; i <= kThreads * kEach; ++i) ASSERT_EQ(seen[i], i - 1) << "at " << i;
  EXPECT_EQ(off_thread.load(), 0);
}

}  // namespace
}  // namespace varnel::app::win32

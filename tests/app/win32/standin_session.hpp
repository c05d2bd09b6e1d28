#pragma once
// Test helper: runs the test copy of varnel.exe, whose WebView2Loader.dll is the stand-in runtime,
// and drives its page through the stand-in's control pipe (see standin/control.hpp). The pipe is
// served here under a random name; its I/O has time limits, so a program that hangs or dies fails
// the test instead of stopping it.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "standin/control_frames.hpp"
#include "support/temp_dir.hpp"

namespace varnel::test {

struct PageRecord {
  std::string kind;
  int document = 0;
  std::string text;
};

class StandinSession {
 public:
  StandinSession() = default;
  StandinSession(const StandinSession&) = delete;
  StandinSession& operator=(const StandinSession&) = delete;
  ~StandinSession() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    if (event_) CloseHandle(event_);
  }

  // Starts `exe` with VARNEL_CACHE=`cache` and automation on, and waits until its page is loaded.
  // The failure text, or empty.
  std::string start(const std::wstring& exe, const std::filesystem::path& cache) {
    std::wstring name = L"\\\\.\\pipe\\varnel-standin-" + os::to_wide(varnel::testing::random_suffix());
    pipe_ = CreateNamedPipeW(name.c_str(),
                             PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) return "CreateNamedPipeW failed";
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!process.start(exe, {},
                       {L"VARNEL_CACHE=" + cache.wstring(), L"VARNEL_AUTOMATION=1",
                        std::wstring(L"VARNEL_STANDIN_PIPE=") + name})) {
      return "varnel.exe did not start";
    }
    OVERLAPPED ov{};
    ov.hEvent = event_;
    if (!ConnectNamedPipe(pipe_, &ov)) {
      DWORD e = GetLastError();
      if (e == ERROR_IO_PENDING) {
        if (!finish(ov, kLimit)) return "the stand-in never connected; stderr: " + process.err();
      } else if (e != ERROR_PIPE_CONNECTED) {
        return "ConnectNamedPipe failed";
      }
    }
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto state = ask({"state"});
      if (!state.empty() && state[0] != "error" && state[0] != "0") return {};
      if (state.empty()) return "the control pipe broke; stderr: " + process.err();
      Sleep(10);
    }
    return "the page never loaded";
  }

  // One command; its answer fields (empty when the program is gone).
  std::vector<std::string> ask(const std::vector<std::string>& command) {
    std::string frame = standin::encode_frame(command);
    if (!io(true, frame.data(), static_cast<DWORD>(frame.size()))) return {};
    unsigned char head[4];
    if (!io(false, head, 4)) return {};
    std::string body(standin::frame_length(head), '\0');
    if (!body.empty() && !io(false, body.data(), static_cast<DWORD>(body.size()))) return {};
    auto fields = standin::decode_fields(body);
    return fields;
  }

  // Every record the page has made so far (collected across calls).
  const std::vector<PageRecord>& records() {
    auto fields = ask({"take"});
    for (size_t i = 0; i + 3 <= fields.size(); i += 3) {
      records_.push_back({fields[i], std::stoi(fields[i + 1]), fields[i + 2]});
    }
    return records_;
  }

  // Waits up to 30 s until `done(records())` holds.
  template <class Done>
  bool wait_for(Done done) {
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      if (done(records())) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Sleep(5);
    }
  }

  ChildProcess process;

 private:
  static constexpr std::chrono::milliseconds kLimit{30'000};

  bool finish(OVERLAPPED& ov, std::chrono::milliseconds limit) {
    if (WaitForSingleObject(ov.hEvent, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      CancelIo(pipe_);
      return false;
    }
    DWORD n = 0;
    return GetOverlappedResult(pipe_, &ov, &n, FALSE) != 0;
  }

  bool io(bool write, void* data, DWORD size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      OVERLAPPED ov{};
      ov.hEvent = event_;
      ResetEvent(event_);
      DWORD n = 0;
      BOOL ok = write ? WriteFile(pipe_, p, size, &n, &ov) : ReadFile(pipe_, p, size, &n, &ov);
      if (!ok) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(event_, static_cast<DWORD>(kLimit.count())) != WAIT_OBJECT_0) {
          CancelIo(pipe_);
          return false;
        }
        if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) return false;
      }
      if (n == 0) return false;
      p += n;
      size -= n;
    }
    return true;
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  std::vector<PageRecord> records_;
};

}  // namespace varnel::test

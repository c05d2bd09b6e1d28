#pragma once
// The page side of the WebView2 backend, without WebView2: each web message of the page (one
// call, numbered by the transport script) goes to the shell core's router on the window thread;
// its answer, given on any thread, comes back to the window thread and goes to the page as the
// web message {"id", "ok", "value"}. Event scripts take the same way, so answers and events
// reach the page in the order they were given.
//
// The transport numbers its calls from 1 in every document, so an answer belongs to the document
// that made the call: each call and each event script is stamped with the page it was meant for,
// and whatever is still on its way when a new document takes the view (begin_page) is dropped.
// A call is answered exactly once; a router or command that throws answers it with the failure.

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/invoke.hpp"
#include "shell/page_channel.hpp"
#include "shell/router.hpp"
#include "shell/win32/window_thread_queue.hpp"

namespace varnel::app::win32 {

// Where the bridge delivers, on the window thread (the web view, or a recorder in tests).
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void post_json(const std::string& json) = 0;
  virtual void run_script(const std::string& script) = 0;
};

class WebMessageBridge final : public shell::PageChannel {
 public:
  WebMessageBridge(WindowThreadQueue& queue, PageSink& page) : queue_(queue), page_(page) {}

  // `router` must outlive the bridge; set before the first message.
  void connect(shell::Router& router, shell::CallSource source) {
    router_ = &router;
    source_ = std::move(source);
  }

  // A web message of the page, on the window thread.
  void on_message(const std::string& text);

  // A new document has taken the view (window thread): answers and scripts of earlier documents
  // that have not reached the page yet never will.
  void begin_page() { ++page_number_; }

  void run_script(std::string script) override;  // any thread

 private:
  void answer(std::uint64_t page, std::uint64_t id, const shell::Reply& reply);

  WindowThreadQueue& queue_;
  PageSink& page_;
  shell::Router* router_ = nullptr;
  shell::CallSource source_;
  std::atomic<std::uint64_t> page_number_{0};
};

}  // namespace varnel::app::win32

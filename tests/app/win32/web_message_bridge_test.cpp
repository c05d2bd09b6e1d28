// The page's calls and the application's events as the WebView2 backend carries them, without
// WebView2: web messages in, the shell core's router and the real dispatcher, answers and event
// scripts out on the window thread, in order.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "commands/command_spec.hpp"
#include "dispatcher/dispatch_command.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/event_hub.hpp"
#include "shell/router.hpp"
#include "shell/win32/main_window.hpp"
#include "shell/win32/web_message_bridge.hpp"
#include "state/app_state.hpp"

namespace varnel::app::win32 {
namespace {

// Remembers the thread that constructed it, which in the fixture is the test thread that also
// creates the window. The vectors have no lock, so they rely on delivery on that thread;
// off_thread counts the calls that came from another one.
struct RecordingPage final : PageSink {
  DWORD window_thread = GetCurrentThreadId();
  int off_thread = 0;
  std::vector<std::string> messages, scripts;
  void post_json(const std::string& json) override {
    if (GetCurrentThreadId() != window_thread) ++off_thread;
    messages.push_back(json);
  }
  void run_script(const std::string& script) override {
    if (GetCurrentThreadId() != window_thread) ++off_thread;
    scripts.push_back(script);
  }
};

// Takes the place of a real exit, so that a router asked to end the process leaves the test
// program running.
struct NoExit final : shell::ProcessControl {
  int calls = 0;
  void exit_process(int) override { ++calls; }
};

// The members are built in declaration order and hold references to earlier ones: the queue before
// the window and bridge, the bridge before the events, all of these before the router. Destruction
// runs the other way, so keep the order when adding a member.
class WebMessageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window.create().has_value()); }

  // Pumps the window thread until `done` holds or 30 s pass.
  template <class F>
  bool pump_until(F done, ULONGLONG limit_ms = 30'000) {
    // GetTickCount64 does not wrap in practice, so a plain comparison with the deadline is enough.
    auto deadline = GetTickCount64() + limit_ms;
    MSG msg;
    while (!done() && GetTickCount64() < deadline) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      // A short sleep keeps the wait from spinning a core. It is skipped once the messages just
      // dispatched have fulfilled the condition.
      if (!done()) Sleep(2);
    }
    // Asked again rather than assumed false, so a condition fulfilled in the last round before the
    // deadline still counts.
    return done();
  }

  // Sends one call and pumps until the page has more messages than before, so an answer already
  // recorded is not mistaken for the new one. It returns the newest message, which is the right
  // one only if no other answer is outstanding.
  std::string call(const std::string& message) {
    size_t before = page.messages.size();
    bridge.on_message(message);
    if (!pump_until([&] { return page.messages.size() > before; })) return "<no answer>";
    return page.messages.back();
  }

  WindowThreadQueue queue;
  MainWindow window{MainWindowSpec{L"Varnel", 920, 700, 780, 600}, queue};
  RecordingPage page;
  WebMessageBridge bridge{queue, page};
  shell::EventHub events{bridge};
  NoExit process;
  AppState state;
  std::unique_ptr<TaskRuntime> runtime = make_worker_pool(2);
  CommandContext ctx{state, events, *runtime, nullptr};
  shell::Router router{[this](shell::InvokeRequest& r) { return dispatch_command(ctx, r); }, events, process};
  // The comma expression exists to run connect during construction, after the router is built; the
  // value is simply true.
  bool connected = (bridge.connect(router, shell::CallSource{"main", true}), true);
};

TEST_F(WebMessageBridgeTest, CallsAreAnsweredWithTheirNumberAndTheEnvelope) {
  // Each case has its own id, so an answer with the wrong number fails the comparison. Refusals
  // are also answers: ok is false and value holds the text.
  struct Case {
    std::string message, answer;
  } cases[] = {
      {R"({"cmd":"update_current_version","payload":{},"id":1})", R"({"id":1,"ok":true,"value":"0.5.3"})"},
      {R"({"cmd":"no_such_command","payload":{},"id":2})", R"({"id":2,"ok":false,"value":"Command no_such_command not found"})"},
      {R"({"cmd":"shell:event|unlisten","payload":{"event":"x","eventId":1},"id":3})",
       R"({"id":3,"ok":false,"value":"Command shell:event|unlisten not allowed by ACL"})"},
      {R"({"cmd":"shell:process|restart","payload":{},"id":4})",
       R"({"id":4,"ok":false,"value":"Command shell:process|restart not allowed by ACL"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(call(c.message), c.answer);
  }
  EXPECT_EQ(page.off_thread, 0);
}

TEST_F(WebMessageBridgeTest, AnAsynchronousCommandIsAnsweredOnTheWindowThread) {
  std::string answer = call(R"({"cmd":"download_and_verify","payload":{"kind":"os"},"id":11})");
  EXPECT_TRUE(answer.starts_with(R"({"id":11,"ok":false,"value":{"code":"RK-)")) << answer;
  // A missing argument is refused with a plain text before any body runs.
  answer = call(R"({"cmd":"download_and_verify","payload":{},"id":12})");
  EXPECT_TRUE(answer.starts_with(R"({"id":12,"ok":false,"value":"invalid args `kind`)")) << answer;
  EXPECT_EQ(page.off_thread, 0);
}

TEST_F(WebMessageBridgeTest, UnreadableMessagesAreRefusedWhenNumberedAndDroppedOtherwise) {
  // The command is a number, so the call cannot be read, but the id can still be recovered and the
  // caller gets a refusal under 7.
  std::string answer = call(R"({"cmd":42,"id":7})");
  EXPECT_TRUE(answer.starts_with(R"({"id":7,"ok":false,"value":"invalid call message: )")) << answer;
  // Neither of the next two messages carries an id, so there is no call that an answer could be
  // matched to.
  size_t before = page.messages.size();
  bridge.on_message("not json");
  bridge.on_message(R"({"cmd":"update_current_version"})");
  pump_until([] { return false; }, 300);  // gives anything queued the time to arrive
  EXPECT_EQ(page.messages.size(), before);
}

TEST_F(WebMessageBridgeTest, EventsFromAnyThreadReachTheSubscriptionInOrder) {
  // The answer's value 1 is the subscription number and 9 is the page's handler; both come back in
  // the delivery script expected below.
  ASSERT_EQ(call(R"({"cmd":"shell:event|listen","payload":{"event":"write-progress","handler":9},"id":1})"),
            R"({"id":1,"ok":true,"value":1})");
  constexpr int kThreads = 3, kEach = 100;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        events.emit("write-progress", "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}");
      }
    });
  }
  events.emit("update-progress", "{}");  // nobody listens
  // The threads are joined before anything is pumped, so this ends only if emit queues its event
  // without waiting for the window thread.
  for (auto& e : emitters) e.join();
  ASSERT_TRUE(pump_until([&] { return page.scripts.size() >= kThreads * kEach; }));
  // Exactly 300 scripts: the update-progress event, which has no subscription, must not add one.
  EXPECT_EQ(page.scripts.size(), static_cast<size_t>(kThreads * kEach));
  // Holds the next number due from each thread. The threads may interleave freely, but the numbers
  // of one thread must arrive as 0, 1, 2 and so on.
  int next[kThreads] = {};
  for (const std::string& s : page.scripts) {
    // The searched text is four characters long, so the offset lands on the thread's digit. One
    // digit is enough for three threads, and the two checks below guard the array index.
    int t = s[s.find("\"t\":") + 4] - '0';
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    std::string payload = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(next[t]++) + "}";
    EXPECT_EQ(s, shell::event_delivery_script(9, shell::event_wrapper("write-progress", 1, payload)));
  }
  EXPECT_EQ(page.off_thread, 0);
}

TEST_F(WebMessageBridgeTest, WhatWasOnItsWayWhenANewDocumentTookTheViewIsDropped) {
  ASSERT_EQ(call(R"({"cmd":"shell:event|listen","payload":{"event":"write-progress","handler":1},"id":1})"),
            R"({"id":1,"ok":true,"value":1})");
  size_t before = page.messages.size();
  // An answer and an event of the old document are queued, not yet delivered, when the new one
  // arrives (as the shell does it: subscriptions end, then the page changes).
  bridge.on_message(R"({"cmd":"update_current_version","payload":{},"id":2})");
  events.emit("write-progress", "{}");
  events.clear();
  bridge.begin_page();
  // The new document's own call 2 gets its own answer, and only that.
  EXPECT_EQ(call(R"({"cmd":"no_such_command","payload":{},"id":2})"),
            R"({"id":2,"ok":false,"value":"Command no_such_command not found"})");
  // The old call also had id 2, so its late answer would look like one to the new call. The count
  // exposes it even if both arrive in the same pump.
  EXPECT_EQ(page.messages.size(), before + 1);
  EXPECT_TRUE(page.scripts.empty());
}

TEST_F(WebMessageBridgeTest, AHandlerThatThrowsIsAnsweredOnceWithItsFailure) {
  // One command answers before it throws, the other throws without answering. The first must keep
  // its only answer, the second must get one made from the exception's text.
  shell::Router throwing{[](shell::InvokeRequest& r) -> bool {
                           if (r.command == "answers_then_throws") r.respond(shell::resolve("1"));
                           throw std::runtime_error("out of luck");
                         },
                         events, process};
  // Shares the queue and page with the fixture's bridge, so the answers of both land in one list
  // and their order can be compared.
  WebMessageBridge other{queue, page};
  other.connect(throwing, shell::CallSource{"main", true});
  size_t before = page.messages.size();
  other.on_message(R"({"cmd":"answers_then_throws","payload":{},"id":1})");
  other.on_message(R"({"cmd":"throws","payload":{},"id":2})");
  // A later answer on the same queue shows that nothing else of the two is still coming.
  call(R"({"cmd":"update_current_version","payload":{},"id":3})");
  std::vector<std::string> got(page.messages.begin() + before, page.messages.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"id":1,"ok":true,"value":1})",
                     R"({"id":2,"ok":false,"value":"command throws ended without a result: out of luck"})",
                     R"({"id":3,"ok":true,"value":"0.5.3"})"}));
}

}  // namespace
}  // namespace varnel::app::win32

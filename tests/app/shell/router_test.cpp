#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_scripts.hpp"
#include "shell/router.hpp"
#include "shell/shell_commands.hpp"

namespace varnel::app::shell {
namespace {

struct RecordingPage final : PageChannel {
  std::vector<std::string> scripts;
  void run_script(std::string s) override { scripts.push_back(std::move(s)); }
};

struct RecordingProcess final : ProcessControl {
  std::vector<int> exits;
  void exit_process(int code) override { exits.push_back(code); }
};

// Member order matters: `events` is built on `page`, and `router` on `events` and `process`, so
// each must be declared after what it uses. The handler and the reply callback capture `this`, so
// a fixture must stay where it was built.
struct RouterFixture {
  RecordingPage page;
  EventHub events{page};
  RecordingProcess process;
  std::vector<std::string> app_calls;
  Router router{[this](InvokeRequest& r) {
                  // False means the command is not the application's; the router then answers "not
                  // found", as the `wizard_gett` case shows.
                  if (r.command != "wizard_get") return false;
                  app_calls.push_back(r.command);
                  r.respond(resolve("{\"step\":\"model\"}"));
                  return true;
                },
                events, process};

  std::vector<Reply> replies;
  void call(const CallSource& src, std::string cmd, std::string payload = "{}") {
    router.route(src, InvokeRequest{std::move(cmd), JsonPayload{std::move(payload)},
                                    [this](Reply r) { replies.push_back(std::move(r)); }});
  }
};

// The flag is false for a page of a foreign origin, which is refused even the application's
// commands.
const CallSource kMain{"main", true};

TEST(Router, AclTable) {
  struct Case {
    CallSource source;
    const char* command;
    const char* payload;
    Reply reply;
  };
  // The wording tells two refusals apart: a shell command that exists but is not granted is "not
  // allowed by ACL", while an unknown name is "not found".
  const Case cases[] = {
      {kMain, "shell:event|listen", R"({"event":"write-progress","handler":3})", resolve("1")},
      {kMain, "shell:event|unlisten", R"({"event":"write-progress","eventId":1})",
       refuse("Command shell:event|unlisten not allowed by ACL")},
      {kMain, "shell:event|emit", R"({"event":"x"})", refuse("Command shell:event|emit not allowed by ACL")},
      {kMain, "shell:process|restart", "{}", refuse("Command shell:process|restart not allowed by ACL")},
      {kMain, "shell:window|close", "{}", refuse("Command shell:window|close not allowed by ACL")},
      {kMain, "shell:nothing|here", "{}", refuse("Command shell:nothing|here not found")},
      {kMain, "wizard_gett", "{}", refuse("Command wizard_gett not found")},
      {kMain, "wizard_get", "{}", resolve("{\"step\":\"model\"}")},
      // Another window: no shell command, the application's commands still served.
      {{"other", true}, "shell:event|listen", R"({"event":"a","handler":1})",
       refuse("Command shell:event|listen not allowed by ACL")},
      {{"other", true}, "shell:process|exit", "{}", refuse("Command shell:process|exit not allowed by ACL")},
      {{"other", true}, "wizard_get", "{}", resolve("{\"step\":\"model\"}")},
      // A page of a foreign origin gets nothing.
      {{"main", false}, "shell:event|listen", R"({"event":"a","handler":1})",
       refuse("Command shell:event|listen not allowed by ACL")},
      {{"main", false}, "wizard_get", "{}", refuse("Command wizard_get not allowed by ACL")},
  };
  for (const auto& c : cases) {
    // A new fixture for each case starts the subscription ids afresh, which is why the `listen`
    // case can expect id 1.
    RouterFixture f;
    f.call(c.source, c.command, c.payload);
    ASSERT_EQ(f.replies.size(), 1u) << c.command;
    EXPECT_EQ(f.replies[0], c.reply) << c.source.window_label << " " << c.command;
    // Matters most for `shell:process|exit` from the other window: the refusal must come before
    // the exit is carried out.
    EXPECT_TRUE(f.process.exits.empty());
  }
}

TEST(Router, ProcessExitEndsWithTheGivenCodeAndIsNotAnswered) {
  RouterFixture f;
  f.call(kMain, "shell:process|exit", R"({"code":7})");
  // A missing code counts as 0, hence the exits 7, 0. A code of the wrong type, below, is answered
  // with a failure instead.
  f.call(kMain, "shell:process|exit", "{}");
  EXPECT_EQ(f.process.exits, (std::vector<int>{7, 0}));
  EXPECT_TRUE(f.replies.empty());
  f.call(kMain, "shell:process|exit", R"({"code":"x"})");
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_FALSE(f.replies[0].ok);
}

TEST(Router, ListenArgumentsAreChecked) {
  RouterFixture f;
  f.call(kMain, "shell:event|listen", R"({"handler":1})");
  f.call(kMain, "shell:event|listen", R"({"event":"a","handler":"x"})");
  ASSERT_EQ(f.replies.size(), 2u);
  EXPECT_EQ(f.replies[0], refuse("invalid args `event` for command `shell:event|listen`: command "
                                 "shell:event|listen missing required key event"));
  EXPECT_FALSE(f.replies[1].ok);
}

// The refusal must have no side effect: subscription 1 still delivers to handler 9 after the page
// tried to remove it.
TEST(Router, RefusedUnlistenLeavesSubscriptionsInForce) {
  RouterFixture f;
  f.call(kMain, "shell:event|listen", R"({"event":"write-progress","handler":9})");
  f.call(kMain, "shell:event|unlisten", R"({"event":"write-progress","eventId":1})");
  f.events.emit("write-progress", R"({"bytes":1})");
  ASSERT_EQ(f.page.scripts.size(), 1u);
  EXPECT_EQ(f.page.scripts[0], event_delivery_script(9, R"({"event":"write-progress","id":1,"payload":{"bytes":1}})"));
}

// Every message gets one reply, even when it cannot be read. A request carries either a JSON
// `payload` or raw `bytes`; `[1,2]` is accepted as a body, so that call gets as far as the command
// lookup.
TEST(Router, MessagesFromTheBridgeAreRead) {
  RouterFixture f;
  std::vector<Reply> got;
  auto keep = [&](Reply r) { got.push_back(std::move(r)); };
  f.router.route_message(kMain, R"({"cmd":"wizard_get","payload":{}})", keep);
  f.router.route_message(kMain, R"({"cmd":"nope","bytes":[1,2]})", keep);
  f.router.route_message(kMain, R"([1])", keep);
  // 300 does not fit in a byte, whose largest value is 255.
  f.router.route_message(kMain, R"({"cmd":"nope","bytes":[300]})", keep);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], resolve("{\"step\":\"model\"}"));
  EXPECT_EQ(got[1], refuse("Command nope not found"));
  EXPECT_FALSE(got[2].ok);
  EXPECT_FALSE(got[3].ok);
}

// Ids come from one counter shared by all event names: handlers 4, 5 and 6 get 1, 2 and 3. The
// first emit therefore reaches handlers 4 and 6 with ids 1 and 3, and an event without subscribers
// makes no script, which leaves three in all.
TEST(EventHub, EachSubscriptionGetsItsWrapperInOrder) {
  RecordingPage page;
  EventHub hub(page);
  EXPECT_EQ(hub.listen("write-progress", 4), 1u);
  EXPECT_EQ(hub.listen("update-progress", 5), 2u);
  EXPECT_EQ(hub.listen("write-progress", 6), 3u);
  hub.emit("write-progress", R"({"bytes":1,"pct":0,"phase":"writing","total":8})");
  hub.emit("image-download-progress", "{}");
  hub.emit("update-progress", R"({"downloaded":1,"total":2})");
  ASSERT_EQ(page.scripts.size(), 3u);
  EXPECT_EQ(page.scripts[0],
            event_delivery_script(4, R"({"event":"write-progress","id":1,"payload":{"bytes":1,"pct":0,"phase":"writing","total":8}})"));
  EXPECT_EQ(page.scripts[1],
            event_delivery_script(6, R"({"event":"write-progress","id":3,"payload":{"bytes":1,"pct":0,"phase":"writing","total":8}})"));
  EXPECT_EQ(page.scripts[2], event_delivery_script(5, R"({"event":"update-progress","id":2,"payload":{"downloaded":1,"total":2}})"));
  hub.clear();
  // After `clear` nobody is subscribed, so the count stays at three.
  hub.emit("write-progress", "{}");
  EXPECT_EQ(page.scripts.size(), 3u);
}

// `resolve` and `reject` take ready JSON, which is embedded as it is, whereas `refuse` takes plain
// text and must quote and escape it.
TEST(Reply, EnvelopesAndSettleMessages) {
  EXPECT_EQ(reply_envelope(resolve("[1]")), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(reply_envelope(refuse("Command x not found")), R"({"ok":false,"value":"Command x not found"})");
  EXPECT_EQ(settle_message(4, reject(R"({"code":"RK-X","params":{}})")),
            R"({"id":4,"ok":false,"value":{"code":"RK-X","params":{}}})");
  EXPECT_EQ(refuse("a \"b\"").json, R"("a \"b\"")");
}

}  // namespace
}  // namespace varnel::app::shell

// varnel.exe through every step of its window, against the stand-in web-view runtime: the page
// and its files (each kind of load) with their content policy, calls through the real dispatcher,
// events from a worker thread, the refusals (foreign navigation, new windows, foreign messages)
// and what a refused navigation leaves alone, a reload with a call in flight, a command that
// throws, a DPI change, a second start, the ways the window ends, and each step of the web view's
// creation failing. After every test the program holds no body stream it handed over and has
// called the runtime from no thread but the window's.
//
// Not seen here: the per-monitor DPI awareness the program asks for at start
// (use_per_monitor_dpi). Wine gives every monitor the one system DPI and sends no WM_DPICHANGED of
// its own, so under wine a per-monitor-aware program and a system-aware one behave alike; the DPI
// test below hands the window the message itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "shell/asset_server.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/event_hub.hpp"
#include "shell/win32/system_error_text.hpp"
#include "standin_session.hpp"

namespace varnel::app::win32 {
namespace {

using namespace std::chrono_literals;
using test::PageRecord;

constexpr char kOrigin[] = "https://varnel.localhost";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string source_file(const std::string& relative) {
  return slurp(std::filesystem::path(test::windows_path(std::string(VARNEL_SOURCE_DIR) + "/" + relative)));
}

// The texts of the records of one kind in one document.
std::vector<std::string> texts(const std::vector<PageRecord>& records, const std::string& kind, int document) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    if (r.kind == kind && r.document == document) out.push_back(r.text);
  }
  return out;
}

std::string settled(std::uint64_t id, bool ok, const std::string& value_json) {
  return shell::settle_message(id, shell::Reply{ok, value_json});
}

class StandinWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (exe.empty()) GTEST_SKIP() << "varnel.exe is not built (no WebView2 SDK)";
    std::string failure = page.start(exe, cache.path());
    ASSERT_EQ(failure, "");
  }

  // Whatever the test did, by its end every body stream the program handed to the runtime has
  // been let go, and no call reached the runtime from another thread. (Skipped once the program
  // has ended.)
  void TearDown() override {
    if (exe.empty()) return;
    auto streams = page.ask({"streams"});
    if (streams.empty()) return;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1], "0") << "body streams the program still holds, of " << streams[0];
    EXPECT_EQ(page.ask({"wrong_thread"}), std::vector<std::string>{"0"}) << "calls from another thread";
  }

  // Makes a call from the current document and waits for its answer there; the answer's text.
  std::string call(const std::string& command, const std::string& payload, int document = 1) {
    auto fields = page.ask({"call", command, payload});
    if (fields.empty()) return "<program gone>";
    std::uint64_t id = std::stoull(fields[0]);
    std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::string found = "<no answer>";
    page.wait_for([&](const std::vector<PageRecord>& records) {
      for (const auto& text : texts(records, "posted", document)) {
        if (text.starts_with(prefix)) {
          found = text;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::string log() const { return slurp(cache.path() / "varnel.log"); }

  std::wstring exe = test::env_path("VARNEL_STANDIN_EXE");
  varnel::testing::TempDir cache{"varnel-standin"};
  test::StandinSession page;
};

TEST_F(StandinWindow, ReachesTheWindowAndServesThePageAndEveryFileWithTheContentPolicy) {
  auto state = page.ask({"state"});
  ASSERT_EQ(state.size(), 4u);
  EXPECT_EQ(state[0], "1");
  EXPECT_EQ(state[1], std::string(kOrigin) + "/index.html");
  EXPECT_EQ(state[3], "visible");
  auto settings = page.ask({"settings"});
  EXPECT_EQ(settings, (std::vector<std::string>{"zoom_control=0", "dev_tools=0", "web_message=1",
                                                "accelerator_keys=1", "script=1"}));

  // The bridge scripts run in the document before its own, and the document itself was served.
  std::vector<std::string> expected_scripts;
  auto scripts = shell::page_scripts(shell::web_message_transport_script());
  for (auto s : scripts) expected_scripts.emplace_back(s);
  const auto& records = page.records();
  EXPECT_EQ(texts(records, "script", 1), expected_scripts);
  EXPECT_EQ(texts(records, "document", 1), std::vector<std::string>{"200"});

  // The program keeps one reference each to the environment, the controller and the view (which
  // its controller holds too), and none to the settings.
  EXPECT_EQ(page.ask({"references"}), (std::vector<std::string>{"1", "1", "2", "1"}));
  // The view fills the window's client area and has the focus.
  auto placement = page.ask({"placement"});
  ASSERT_EQ(placement.size(), 3u);
  EXPECT_EQ(placement[0], placement[1]);
  EXPECT_NE(placement[1], "0 0 0 0");
  EXPECT_GE(std::stoi(placement[2]), 1);

  const std::string policy = shell::content_policy(app_context(embedded_assets()).config.csp, scripts);
  const std::string live_before = page.ask({"live"}).at(0);
  const std::string streams_before = page.ask({"streams"}).at(0);
  // Each kind of load the page makes reaches the program: the runtime routes a request only when
  // a filter matches both its address and its kind.
  struct Case {
    std::string path, context, file, mime;
  };
  const Case cases[] = {
      {"/", "document", "ui/index.html", "text/html; charset=utf-8"},
      {"/index.html", "document", "ui/index.html", "text/html; charset=utf-8"},
      {"/styles.css", "stylesheet", "ui/styles.css", "text/css; charset=utf-8"},
      {"/i18n.js", "script", "ui/i18n.js", "text/javascript; charset=utf-8"},
      {"/app.js", "script", "ui/app.js", "text/javascript; charset=utf-8"},
      {"/favicon.ico", "image", "ui/index.html", "text/html; charset=utf-8"},
      {"/no/such/page?x=1", "document", "ui/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.context);
    auto served = page.ask({"request", kOrigin + c.path, c.context});
    ASSERT_EQ(served.size(), 6u);
    EXPECT_EQ(served[0], "1");  // the program's filter covers it
    EXPECT_EQ(served[1], "1");
    EXPECT_EQ(served[2], "200");
    EXPECT_EQ(served[3], "OK");
    EXPECT_EQ(served[4], "Content-Type: " + c.mime + "\r\nContent-Security-Policy: " + policy);
    EXPECT_TRUE(served[5] == source_file(c.file)) << "body of " << c.path << " differs from " << c.file;
  }
  // Addresses of other origins are not the program's to answer.
  for (const char* context : {"document", "script"}) {
    EXPECT_EQ(page.ask({"request", "https://example.com/index.html", context}).at(0), "0") << context;
  }
  // Every event argument, request, response and body stream was let go again.
  EXPECT_EQ(page.ask({"live"}).at(0), live_before);
  EXPECT_EQ(page.ask({"streams"}),
            (std::vector<std::string>{std::to_string(std::stoi(streams_before) + std::size(cases)), "0"}));

  EXPECT_TRUE(page.ask({"user_data_folder"}).at(0).ends_with("\\com.quilmere.varnel\\WebView2"))
      << page.ask({"user_data_folder"}).at(0);
  EXPECT_EQ(page.process.err(), "");
}

TEST_F(StandinWindow, CallsTravelThroughTheDispatcherAndForeignMessagesGetNothing) {
  const std::string live_before = page.ask({"live"}).at(0);
  EXPECT_EQ(call("update_current_version", "{}"), settled(1, true, "\"0.5.3\""));
  EXPECT_EQ(call("no_such_command", "{}"), settled(2, false, "\"Command no_such_command not found\""));
  EXPECT_EQ(call("shell:event|unlisten", "{\"event\":\"x\",\"eventId\":1}"),
            settled(3, false, "\"Command shell:event|unlisten not allowed by ACL\""));
  std::string refused = call("wizard_select_model", "{}");
  EXPECT_TRUE(refused.starts_with("{\"id\":4,\"ok\":false,\"value\":\"")) << refused;

  // Pages of other origins (look-alikes included) post well-formed calls; the next call of our own
  // page is answered, and nothing came back for the foreign ones before it.
  const char* foreign[] = {"https://evil.example/", "https://varnel.localhost.evil.example/index.html",
                           "http://varnel.localhost/index.html", "https://varnel.localhost:8443/index.html", ""};
  for (const char* source : foreign) {
    page.ask({"post", source, "{\"cmd\":\"update_current_version\",\"payload\":{},\"id\":77}"});
  }
  EXPECT_EQ(call("update_current_version", "{}"), settled(5, true, "\"0.5.3\""));
  for (const auto& text : texts(page.records(), "posted", 1)) EXPECT_FALSE(text.starts_with("{\"id\":77,")) << text;
  // No message's arguments were kept.
  EXPECT_EQ(page.ask({"live"}).at(0), live_before);
}

TEST_F(StandinWindow, EventsFromAWorkerThreadArriveInOrder) {
  EXPECT_EQ(call("shell:event|listen", "{\"event\":\"write-progress\",\"handler\":3}"), settled(1, true, "1"));
  std::string payloads = "[";
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string p = "{\"bytes\":" + std::to_string(i) + "}";
    payloads += (i ? ",\"" : "\"") + std::string("{\\\"bytes\\\":") + std::to_string(i) + "}\"";
    expected.push_back(shell::event_delivery_script(3, shell::event_wrapper("write-progress", 1, p)));
  }
  payloads += "]";
  // Another event name goes to nobody.
  EXPECT_EQ(call("automation_emit", "{\"event\":\"update-progress\",\"payloads\":[\"{}\"]}"), settled(2, true, "null"));
  EXPECT_EQ(call("automation_emit", "{\"event\":\"write-progress\",\"payloads\":" + payloads + "}"),
            settled(3, true, "null"));
  ASSERT_TRUE(page.wait_for([&](const auto& records) { return texts(records, "executed", 1).size() >= 40; }));
  EXPECT_EQ(texts(page.records(), "executed", 1), expected);
}

TEST_F(StandinWindow, ACallPendingAcrossAReloadIsNeverSettledInTheNewPage) {
  // The first document holds call 1 open, then the user reloads.
  ASSERT_EQ(page.ask({"call", "automation_hold", "{\"value\":\"\\\"old page\\\"\"}"}), std::vector<std::string>{"1"});
  EXPECT_EQ(call("shell:event|listen", "{\"event\":\"write-progress\",\"handler\":1}"), settled(2, true, "1"));
  ASSERT_EQ(page.ask({"reload"}), std::vector<std::string>{"allowed"});
  EXPECT_EQ(page.ask({"state"}).at(0), "2");

  // The new document numbers its calls from 1 again, and holds one of its own.
  ASSERT_EQ(page.ask({"call", "automation_hold", "{\"value\":\"\\\"new page\\\"\"}"}), std::vector<std::string>{"1"});
  EXPECT_EQ(call("automation_release", "{}", 2), settled(2, true, "null"));
  // Its subscriptions started empty: the old page's listener hears nothing.
  EXPECT_EQ(call("automation_emit", "{\"event\":\"write-progress\",\"payloads\":[\"{}\"]}", 2), settled(3, true, "null"));
  EXPECT_EQ(call("update_current_version", "{}", 2), settled(4, true, "\"0.5.3\""));

  const auto& records = page.records();
  std::vector<std::string> expected{settled(1, true, "\"new page\""), settled(2, true, "null"),
                                    settled(3, true, "null"), settled(4, true, "\"0.5.3\"")};
  EXPECT_EQ(texts(records, "posted", 2), expected);
  EXPECT_EQ(texts(records, "executed", 2), std::vector<std::string>{});
}

TEST_F(StandinWindow, ACommandThatThrowsIsAnsweredWithItsFailureAndLogged) {
  EXPECT_EQ(call("automation_throw", "{}"),
            settled(1, false, "\"command automation_throw ended without a result: automation_throw was asked to throw\""));
  // The window goes on serving.
  EXPECT_EQ(call("update_current_version", "{}"), settled(2, true, "\"0.5.3\""));
  std::string text = log();
  EXPECT_NE(text.find("\"shell.fault\""), std::string::npos) << text;
  EXPECT_NE(text.find("automation_throw was asked to throw"), std::string::npos) << text;
}

TEST_F(StandinWindow, ForeignNavigationAndNewWindowsAreRefusedAndTheViewFollowsTheDpi) {
  const std::string live_before = page.ask({"live"}).at(0);
  struct Case {
    std::string verb, uri, expected;
  };
  const Case cases[] = {
      {"navigate", "https://example.com/", "cancelled"},
      {"navigate", "http://varnel.localhost/index.html", "cancelled"},
      {"navigate", "https://varnel.localhost.example.com/", "cancelled"},
      {"navigate", "file:///C:/windows/win.ini", "cancelled"},
      {"frame", "https://example.com/", "cancelled"},
      {"frame", "https://varnel.localhost/index.html", "allowed"},
      {"navigate", "https://varnel.localhost/index.html", "allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.uri);
    EXPECT_EQ(page.ask({c.verb, c.uri}), std::vector<std::string>{c.expected});
  }
  EXPECT_EQ(page.ask({"state"}).at(0), "2");  // only our own address made a new document
  for (const char* uri : {"https://example.com/", "https://varnel.localhost/index.html"}) {
    SCOPED_TRACE(uri);
    // Handled without a window: nothing opens.
    EXPECT_EQ(page.ask({"new_window", uri}), (std::vector<std::string>{"1", "0"}));
  }
  EXPECT_EQ(page.ask({"live"}).at(0), live_before);

  // A move to a monitor of another DPI: the window takes the suggested rectangle and the view fills
  // its new client area.
  auto dpi = page.ask({"dpi", "120"});
  ASSERT_EQ(dpi.size(), 4u);
  EXPECT_EQ(dpi[1], dpi[0]);
  EXPECT_EQ(dpi[3], dpi[2]);
  EXPECT_NE(dpi[2], "0 0 0 0");
}

TEST_F(StandinWindow, ARefusedNavigationLeavesThePagesSubscriptionsAndPendingCallsAlone) {
  // The page holds call 1 open and listens to an event; then it tries to leave its origin.
  ASSERT_EQ(page.ask({"call", "automation_hold", "{\"value\":\"\\\"held\\\"\"}"}), std::vector<std::string>{"1"});
  EXPECT_EQ(call("shell:event|listen", "{\"event\":\"write-progress\",\"handler\":4}"), settled(2, true, "1"));
  for (const char* verb : {"navigate", "frame"}) {
    SCOPED_TRACE(verb);
    ASSERT_EQ(page.ask({verb, "https://example.com/"}), std::vector<std::string>{"cancelled"});
  }
  EXPECT_EQ(page.ask({"state"}).at(0), "1");

  // The same page goes on: its listener hears the event, and its held call is answered in it.
  EXPECT_EQ(call("automation_emit", "{\"event\":\"write-progress\",\"payloads\":[\"{}\"]}"), settled(3, true, "null"));
  EXPECT_EQ(call("automation_release", "{}"), settled(4, true, "null"));
  ASSERT_TRUE(page.wait_for([&](const auto& records) {
    auto posted = texts(records, "posted", 1);
    return std::find(posted.begin(), posted.end(), settled(1, true, "\"held\"")) != posted.end();
  })) << "the held call was never answered";
  EXPECT_EQ(texts(page.records(), "executed", 1),
            std::vector<std::string>{shell::event_delivery_script(4, shell::event_wrapper("write-progress", 1, "{}"))});
}

TEST_F(StandinWindow, ClosingTheWindowEndsTheProgramWithZero) {
  page.ask({"close"});
  auto code = page.process.wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(page.process.err(), "");
}

TEST_F(StandinWindow, TheExitCallEndsTheProgramWithThePagesCode) {
  page.ask({"call", "shell:process|exit", "{\"code\":7}"});
  auto code = page.process.wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7u);
  EXPECT_EQ(page.process.err(), "");
}

TEST_F(StandinWindow, ASecondStartRaisesTheWindowAndEndsWithZero) {
  ASSERT_EQ(page.ask({"lower"}), std::vector<std::string>{"1"});
  ASSERT_EQ(page.ask({"foreground"}), std::vector<std::string>{"0"});
  const int focus_before = std::stoi(page.ask({"placement"}).at(2));
  test::ChildProcess second;
  ASSERT_TRUE(second.start(exe, {L"--again"}, {L"VARNEL_CACHE=" + cache.path().wstring()}));
  auto code = second.wait(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(second.err(), "");
  bool raised = false;
  for (int i = 0; i < 3000 && !raised; ++i) {
    raised = page.ask({"foreground"}) == std::vector<std::string>{"1"};
    if (!raised) Sleep(10);
  }
  EXPECT_TRUE(raised);
  // The window's focus goes on to the page.
  EXPECT_GT(std::stoi(page.ask({"placement"}).at(2)), focus_before);
}

// Each step of the web view's creation failing: the program ends with the step and the runtime's
// code in its one line, as the start-up failure it is.
TEST(StandinWindowStart, AFailingStepEndsTheProgramWithThatStepsFailure) {
  std::wstring exe = test::env_path("VARNEL_STANDIN_EXE");
  if (exe.empty()) GTEST_SKIP() << "varnel.exe is not built (no WebView2 SDK)";
  const HRESULT denied = E_ACCESSDENIED;
  struct Case {
    std::wstring plan;
    std::string expected;
  };
  const Case cases[] = {
      {L"create:80070005", hresult_text("WebView2 runtime", denied)},
      {L"environment:80070005", hresult_text("WebView2 runtime", denied)},
      {L"environment:80070002", "no WebView2 runtime is installed (0x80070002)"},
      {L"create_controller:80070005", hresult_text("WebView2 controller", denied)},
      {L"controller:80070005", hresult_text("WebView2 controller", denied)},
      {L"view:80070005", hresult_text("WebView2 setup", denied)},
      {L"filter:80070005", hresult_text("WebView2 setup", denied)},
      {L"navigate:80070005", hresult_text("WebView2 navigation", denied)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::from_wide(c.plan));
    varnel::testing::TempDir cache{"varnel-standin-fail"};
    test::ChildProcess app;
    ASSERT_TRUE(app.start(exe, {}, {L"VARNEL_CACHE=" + cache.path().wstring(), L"VARNEL_STANDIN_FAIL=" + c.plan}));
    auto code = app.wait(60s);
    ASSERT_TRUE(code.has_value()) << "varnel.exe did not end";
    EXPECT_NE(*code, 0u);
    EXPECT_EQ(app.err(), "Failed to setup app: " + c.expected + "\r\n");
  }
}

}  // namespace
}  // namespace varnel::app::win32

#include "control.hpp"

#include <optional>
#include <utility>

#include "body_streams.hpp"
#include "controller.hpp"
#include "ui_thread.hpp"
#include "web_view.hpp"

namespace varnel::standin {
namespace {

std::wstring g_user_data_folder;
HWND g_other_window = nullptr;

using Answer = std::vector<std::string>;

Answer error(std::string text) { return {"error", std::move(text)}; }

// Gives the four edges, not a size: a window of 200 by 150 placed at 10, 10 reads "10 10 210 160".
std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// Created hidden on first use and then reused. If creation fails the handle stays null, so the
// next call tries again.
HWND other_window() {
  if (g_other_window) return g_other_window;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"VarnelStandinOther";
  RegisterClassExW(&wc);
  g_other_window = CreateWindowExW(0, wc.lpszClassName, L"other", WS_OVERLAPPEDWINDOW, 10, 10, 200, 150, nullptr,
                                   nullptr, instance, nullptr);
  return g_other_window;
}

// The resource contexts a test names, by the names the page's loads have.
std::optional<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> resource_context(const std::string& name) {
  static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> kContexts[] = {
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"other", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER},
  };
  for (const auto& [known, context] : kContexts) {
    if (name == known) return context;
  }
  return std::nullopt;
}

// Acts out a move to a monitor of another DPI. The suggested rectangle keeps the top left corner
// and scales the size: 800 by 600 at 96 DPI becomes 1200 by 900 at 144. The rectangles after the
// first show what the program made of the suggestion.
Answer dpi_change(Controller& c, UINT dpi) {
  RECT before;
  GetWindowRect(c.parent(), &before);
  UINT old_dpi = GetDpiForWindow(c.parent());
  // GetDpiForWindow answers 0 on failure, which must not become the divisor below.
  if (!old_dpi) old_dpi = USER_DEFAULT_SCREEN_DPI;
  RECT suggested{before.left, before.top, before.left + MulDiv(before.right - before.left, dpi, old_dpi),
                 before.top + MulDiv(before.bottom - before.top, dpi, old_dpi)};
  // SendMessageW returns only once the window procedure is done, so the local rectangle outlives
  // its use and the sizes read next are the new ones.
  SendMessageW(c.parent(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT window, client;
  GetWindowRect(c.parent(), &window);
  GetClientRect(c.parent(), &client);
  return {rect_text(suggested), rect_text(window), rect_text(client), rect_text(c.bounds())};
}

}  // namespace

void note_user_data_folder(std::wstring folder) { g_user_data_folder = std::move(folder); }

std::vector<std::string> run_command(const std::vector<std::string>& command) {
  if (command.empty()) return error("no command");
  const std::string& verb = command[0];
  // A missing argument reads as an empty string instead of running past the end of the command.
  auto arg = [&](size_t i) { return i < command.size() ? command[i] : std::string(); };
  if (verb == "live") return {std::to_string(g_live_objects.load())};
  if (verb == "streams") {
    // Asking also changes the tally: streams nobody else holds are released here.
    BodyStreams streams = body_streams();
    return {std::to_string(streams.handed), std::to_string(streams.held)};
  }
  if (verb == "wrong_thread") return {std::to_string(wrong_thread_calls())};
  if (verb == "user_data_folder") return {narrow(g_user_data_folder)};

  Controller* controller = current_controller();
  WebView* view = current_web_view();
  if (!controller || !view) return error("no web view yet");

  // The lookup of the environment and controller adds no reference, so their counts are not raised
  // by asking. The web view's count includes the one its controller holds.
  if (verb == "references") {
    Environment* env = current_environment();
    return {env ? std::to_string(env->references()) : "gone", std::to_string(controller->references()),
            std::to_string(view->references()), std::to_string(view->settings().references())};
  }
  if (verb == "state") {
    return {std::to_string(view->document()), narrow(view->source()), std::to_string(view->handler_count()),
            controller->visible() ? "visible" : "hidden"};
  }
  if (verb == "navigate") return {view->navigate(wide(arg(1)), true) ? "allowed" : "cancelled"};
  if (verb == "frame") return {view->navigate_frame(wide(arg(1))) ? "allowed" : "cancelled"};
  if (verb == "reload") return {view->navigate(view->source(), true) ? "allowed" : "cancelled"};
  if (verb == "request") {
    auto context = resource_context(arg(2));
    if (!context) return error("unknown resource context " + arg(2));
    Served s = view->request(wide(arg(1)), *context);
    return {s.filtered ? "1" : "0", s.answered ? "1" : "0", std::to_string(s.status), s.reason, s.headers, s.body};
  }
  if (verb == "call") return {std::to_string(view->call(arg(1), arg(2)))};
  if (verb == "post") {
    view->post(wide(arg(1)), wide(arg(2)));
    // No fields still make a reply: a frame of length 0 is sent, and the test's read completes.
    return {};
  }
  if (verb == "new_window") {
    // This Ref adds no reference but takes over the one new_window returns, and releases it at the
    // end of the block.
    Ref<NewWindowArgs> args(view->new_window(wide(arg(1))));
    return {args->handled() ? "1" : "0", args->has_new_window() ? "1" : "0"};
  }
  if (verb == "take") {
    Answer out;
    // Records are laid out flat, three fields each, so two records give six fields.
    for (Record& r : view->take_records()) {
      out.push_back(std::move(r.kind));
      out.push_back(std::to_string(r.document));
      out.push_back(std::move(r.text));
    }
    return out;
  }
  if (verb == "settings") {
    Settings& s = view->settings();
    auto flag = [](const char* name, BOOL v) { return std::string(name) + "=" + (v ? "1" : "0"); };
    return {flag("zoom_control", s.zoom_control), flag("dev_tools", s.dev_tools),
            flag("web_message", s.web_message), flag("accelerator_keys", s.accelerator_keys),
            flag("script", s.script)};
  }
  if (verb == "placement") {
    RECT client;
    GetClientRect(controller->parent(), &client);
    return {rect_text(controller->bounds()), rect_text(client), std::to_string(controller->focus_moves())};
  }
  if (verb == "dpi") return dpi_change(*controller, static_cast<UINT>(std::stoul(arg(1))));
  if (verb == "lower") {
    HWND other = other_window();
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
    // Windows may refuse SetForegroundWindow, so the answer comes from asking who has the
    // foreground now.
    return {GetForegroundWindow() == other ? "1" : "0"};
  }
  if (verb == "foreground") return {GetForegroundWindow() == controller->parent() ? "1" : "0"};
  if (verb == "close") {
    // Posted, not sent: the command returns its answer before the window procedure sees WM_CLOSE.
    PostMessageW(controller->parent(), WM_CLOSE, 0, 0);
    return {};
  }
  return error("unknown command " + verb);
}

}  // namespace varnel::standin

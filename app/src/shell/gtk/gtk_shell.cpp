/*
 * Runs the application's window with GTK and WebKit: it serves the page from the asset table and
 * carries calls and scripts between page and shell core. GtkShell::build prepares the toolkit, the
 * single-instance channel, the web context and the injected scripts; run then makes the window and
 * blocks in the GTK loop until that window is destroyed. Calls enter through the message callback,
 * pass on_message and the router, and are answered from idle tasks. Scripts for the page wait in a
 * queue under scripts_mutex_, and the widget pointers turn null once the window is gone.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "log/log.hpp"
#include "shell/answer_once.hpp"
#include "shell/asset_server.hpp"
#include "error/failure_text.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/gtk/desktop_identity.hpp"
#include "shell/origin.hpp"
#include "places/page_folders.hpp"
#include "startup/start_app.hpp"

namespace varnel::app {

namespace {


// The log line of a failure caught where GLib or WebKit called into us.
void log_caught(const char* where, std::exception_ptr e) noexcept {
  // Building the log fields can itself throw, for example when memory runs out. The function is
  // noexcept, so without this catch a failed log line would end the process.
  try {
    log_event("shell", "shell.fault", {{"where", where}, {"detail", failure_text(e)}});
  } catch (...) {
  }
}

// Runs `body` for a callback of the toolkit: whatever it throws is logged and `fallback` given.
template <class R, class F>
R guarded(const char* where, R fallback, F&& body) noexcept {
  // The result of `body` must convert to R, which is why callers pass a fallback of the type that
  // GLib or WebKit expects back.
  try {
    return body();
  } catch (...) {
    log_caught(where, std::current_exception());
  }
  return fallback;
}

// Takes ownership of the heap copy made by post_to_main_loop before running it, so the task is
// freed even when it throws. Both outcomes give G_SOURCE_REMOVE: a task runs once and a failing
// one is not repeated.
gboolean run_posted(gpointer p) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
  return guarded("main loop task", G_SOURCE_REMOVE, [&] {
    (*task)();
    return G_SOURCE_REMOVE;
  });
}

}  // namespace

// g_idle_add may be called from any thread, and the task then runs on the thread of the main loop.
// The raw pointer is owned by the idle source until run_posted wraps it again.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add(run_posted, new std::function<void()>(std::move(task)));
}

// The toolkit's callbacks, reaching back into the shell; each one catches what is thrown.
struct GtkShellCallbacks {
  static void scheme(WebKitURISchemeRequest* request, gpointer self) {
    // False here means that serve threw. An address that serve refuses itself has already been
    // finished with a 404 error and counts as served, so it is not finished a second time below.
    bool served = guarded("uri scheme", false, [&] {
      static_cast<GtkShell*>(self)->serve(request);
      return true;
    });
    // Not served because of a failure: the request is still finished, with an error.
    if (!served) guarded("uri scheme", 0, [&] {
        GError* e = g_error_new_literal(g_quark_from_static_string("varnel-assets"), 500, "internal error");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return 0;
      });
  }

  // TRUE tells WebKit that the message is handled. The answer may come later, because on_message
  // keeps its own reference to the reply.
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    bool answered = guarded("script message", false, [&] {
      static_cast<GtkShell*>(self)->on_message(value, reply);
      return true;
    });
    // The call could not even be taken in hand (out of memory): answer it here, in place.
    if (!answered) guarded("script message", 0, [&] {
        // The text goes to a C function without its length, so the constant has to end with a null
        // character.
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), shell::kCallFailedEnvelope.data());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return 0;
      });
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    return guarded("decide policy", FALSE, [&]() -> gboolean {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri == nullptr || !shell::has_origin(uri, kOwnOrigin)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      return FALSE;  // the default: use
    });
  }

  // A null widget tells WebKit that no view is made for the page's request to open one.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document: the old page's subscriptions are gone with it.
    guarded("load changed", 0, [&] {
      // Only the commit counts: at the earlier load events the old document is still in place and
      // its subscriptions are still in use.
      if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->events_.clear();
      return 0;
    });
  }

  // Destroying the window emits "destroy", which runs destroyed below and so ends the loop. The
  // null test covers a close that comes after that.
  static void close(WebKitWebView*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_ != nullptr) gtk_widget_destroy(shell->window_);
  }

  // Both pointers are cleared because the view goes with the window that contains it.
  // drain_scripts, focus_main_window and on_message test them and so can still be called
  // afterwards. Quitting the loop lets run return.
  static void destroyed(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
  }

  static gboolean drain(gpointer self) {
    return guarded("page scripts", G_SOURCE_REMOVE, [&] {
      static_cast<GtkShell*>(self)->drain_scripts();
      return G_SOURCE_REMOVE;
    });
  }

  // The automation session gets the view that the window already shows, not a new one.
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    // Plain C calls only: nothing here can throw.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Varnel");
    webkit_application_info_set_version(info, 0, 5, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
  }
};

namespace {

// One reference to a message's reply (and its script context), released on the main loop.
struct ReplyHandle {
  // The context is kept beside the reply because the answer's JavaScript string has to be created
  // in it, possibly long after the signal handler has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean release_reply(gpointer p) {
  std::unique_ptr<ReplyHandle> h(static_cast<ReplyHandle*>(p));
  webkit_script_message_reply_unref(h->reply);
  g_object_unref(h->context);
  return G_SOURCE_REMOVE;
}

// The references are given back on the main loop, whichever thread lets the last one go. The
// release allocates nothing of ours, so it cannot fail; a handle that cannot even be shared is
// released all the same.
std::shared_ptr<ReplyHandle> share_reply(WebKitScriptMessageReply* reply, JSCValue* value) {
  // WebKit lends the reply and the value for the length of the signal only, so a reference of our
  // own is taken on the reply and on the context. release_reply gives back both.
  auto* h = new ReplyHandle{webkit_script_message_reply_ref(reply),
                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  return std::shared_ptr<ReplyHandle>(h, [](ReplyHandle* r) { g_idle_add(release_reply, r); });
}

struct PendingAnswer {
  std::shared_ptr<ReplyHandle> handle;
  std::string envelope;
};

// Runs on the main loop, since JavaScript values and the reply belong to that thread. When `a` is
// deleted at the end it may drop the last share of the handle; the references are then released by
// a further idle task, not in here.
gboolean deliver_answer(gpointer p) {
  std::unique_ptr<PendingAnswer> a(static_cast<PendingAnswer*>(p));
  JSCValue* v = jsc_value_new_string(a->handle->context, a->envelope.c_str());
  webkit_script_message_reply_return_value(a->handle->reply, v);
  g_object_unref(v);
  return G_SOURCE_REMOVE;
}

// Takes over the raw pointer; deliver_answer deletes it.
void post_answer(PendingAnswer* a) noexcept { g_idle_add(deliver_answer, a); }

using PageCall = shell::AnswerOnce<PendingAnswer>;

}  // namespace

// Success can hold a null pointer: this start was a later one and has handed its arguments to the
// first. Callers must tell that apart from an error.
std::expected<std::unique_ptr<WindowShell>, std::string> build_shell(const AppContext& context, ShellBuilder builder) {
  auto built = GtkShell::build(context, std::move(builder));
  if (!built) return std::unexpected(built.error());
  return std::unique_ptr<WindowShell>(std::move(*built));
}

// The context is kept by reference and must outlive the shell. events_ is declared before router_,
// so the hub already exists when the router receives it.
GtkShell::GtkShell(const AppContext& context, ShellBuilder builder)
    : context_(context),
      on_later_start_(std::move(builder.single_instance)),
      automation_(builder.automation),
      router_(std::move(builder.commands), events_, *this, context.grants) {}

GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build(const AppContext& context, ShellBuilder builder) {
  // The event loop: GTK on the display. The program's arguments have no effect, so GTK sees none.
  GError* error = nullptr;
  // These values are copied out first because `builder` is moved into the shell further down,
  // while `automation` is still read after that.
  const int argc = builder.argc;
  char** argv = builder.argv;
  const bool automation = builder.automation;
  const std::filesystem::path work_dir = builder.work_dir;
  // Only the program name is passed on: with argc 3, GTK is given a count of 1 and an array of
  // argv[0] and the closing null.
  int gtk_argc = argc > 0 ? 1 : 0;
  char* gtk_args[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  char** gtk_argv = gtk_args;
  if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &error)) {
    // The error can be unset or carry no message, so a fixed text stands in for it.
    std::string why = error != nullptr && error->message != nullptr ? error->message : "cannot open the display";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(why);
  }
  take_desktop_identity(context.config.identifier);

  // The single-instance facility: a later start forwards its arguments here and is done.
  auto instance = SingleInstance::acquire(context.config.identifier, work_dir);
  if (!instance) return std::unexpected(instance.error());
  if (!(*instance)->notice().empty()) report_shell_notice((*instance)->notice());
  // A later start ends here with null even when forwarding fails. That failure is only reported,
  // and no second window is opened.
  if (!(*instance)->is_first()) {
    if (std::string why; !(*instance)->forward(this_start(), &why)) report_not_answered(why);
    return nullptr;
  }

  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<GtkShell> shell(new GtkShell(context, std::move(builder)));
  shell->instance_ = std::move(*instance);
  // The raw pointer stays valid when the unique_ptr is moved to the caller, because the object
  // itself does not move. The listener must not be called after the shell is destroyed.
  GtkShell* self = shell.get();
  shell->instance_->listen(
      [self](ForwardedStart start) {
        if (self->on_later_start_) self->on_later_start_(*self, start);
      },
      post_to_main_loop);

  // The page's origin, its scripts and its web data.
  std::vector<std::string_view> scripts = shell::page_scripts(shell::webkit_transport_script());
  shell->content_policy_ = shell::content_policy(context.config.csp, scripts);

  // The page's stored data lives in folders of the user's own, judged the whole way as the working
  // folder is; where they cannot be had, the page keeps its data in memory for this run only.
  const auto folders = page_folders(context.config.identifier);
  WebKitWebsiteDataManager* data = nullptr;
  if (folders) {
    data = webkit_website_data_manager_new("base-data-directory", folders->data.c_str(), "base-cache-directory",
                                           folders->cache.c_str(), nullptr);
  } else {
    const std::string why =
        "the page's data folder is not used: " + folders.error() + "; the page keeps its data for this run only";
    std::fprintf(stderr, "%s\n", why.c_str());
    log_event("app", "app.page_data_in_memory", {{"detail", why}});
    data = webkit_website_data_manager_new_ephemeral();
  }
  // The web context holds its own reference to the data manager, so ours is dropped right after.
  shell->web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme must be known before the first load in create_window. The shell is passed as a bare
  // pointer with no destroy notice, so it has to live as long as requests can arrive.
  webkit_web_context_register_uri_scheme(shell->web_context_, kOwnScheme, GtkShellCallbacks::scheme, shell.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context_);
  // Marked secure, the scheme counts as a secure origin like https; marked CORS-enabled, it can be
  // the target of cross-origin requests made with CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
  // Automation needs two switches: the context must allow it here and the view must be created as
  // controlled by automation in create_window.
  if (automation) {
    webkit_web_context_set_automation_allowed(shell->web_context_, TRUE);
    g_signal_connect(shell->web_context_, "automation-started", G_CALLBACK(GtkShellCallbacks::automation_started),
                     shell.get());
  }

  shell->content_manager_ = webkit_user_content_manager_new();
  const std::string allow = std::string(kOwnOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  for (std::string_view s : scripts) {
    // A string_view need not end with a null character, so the source is copied before it goes to
    // the C function.
    std::string source(s);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(shell->content_manager_, script);
    webkit_user_script_unref(script);
  }
  const std::string handler(shell::kMessageHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(shell->content_manager_,
                                                                              handler.c_str(), nullptr))
    return std::unexpected("cannot register the message handler");
  // The detail after the double colon limits the callback to messages sent to this handler's name.
  g_signal_connect(shell->content_manager_, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(GtkShellCallbacks::message), shell.get());
  return shell;
}

// Expects web_context_ and content_manager_ as build has set them up. The context, the content
// manager and the automation flag can be given to a view only at construction, hence g_object_new
// with properties.
std::expected<void, std::string> GtkShell::create_window() {
  const WindowSpec& spec = context_.main_window();
  GObject* view = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                      "user-content-manager", content_manager_,
                                                      "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                                      nullptr));
  if (view == nullptr) return std::unexpected("the web view cannot be created");
  view_ = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(spec.width), static_cast<int>(spec.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(spec.min_width);
  hints.min_height = static_cast<int>(spec.min_height);
  // GDK reads only the fields named by the flag, so the rest of the zeroed structure has no
  // effect.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), spec.resizable);
  // The window now owns the view, and destroying the window destroys both.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The signals are connected before the load below, so the first navigation already passes
  // decide_policy and its commit reaches load_changed.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(GtkShellCallbacks::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(GtkShellCallbacks::create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(GtkShellCallbacks::load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(GtkShellCallbacks::close), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(GtkShellCallbacks::destroyed), this);

  const std::string url = std::string(kOwnOrigin) + "/" + spec.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  return {};
}

std::expected<int, std::string> GtkShell::run() {
  auto made = create_window();
  if (!made) return std::unexpected(made.error());
  // Blocks until destroyed calls gtk_main_quit.
  gtk_main();
  return 0;
}

// Finishes the request on its normal paths, either with an error or with the asset; if something
// throws, the scheme callback finishes it instead.
void GtkShell::serve(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail_with = [&](const std::string& why) {
    GError* e = g_error_new_literal(g_quark_from_static_string("varnel-assets"), 404, why.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  };
  if (uri == nullptr || !shell::has_origin(uri, kOwnOrigin)) return fail_with("not served here");
  auto asset = shell::serve_asset(*context_.assets, shell::url_path(uri), content_policy_);
  if (!asset) return fail_with(log_detail(asset.error()));

  // g_bytes_new copies the body. WebKit may read the stream after this function has returned, when
  // `asset` no longer exists.
  GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", asset->content_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // WebKit and the stream hold the references they need, so the three objects made here are
  // released. The headers are not, since the response took them over.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::on_message(void* raw_value, void* raw_reply) {
  auto* value = static_cast<JSCValue*>(raw_value);
  auto* reply = static_cast<WebKitScriptMessageReply*>(raw_reply);
  // Until the call is held here, a failure is answered in place by the signal's own catch.
  auto call = std::make_shared<PageCall>(std::make_unique<PendingAnswer>(share_reply(reply, value)), post_answer);
  // From here on nothing leaves: every failure is answered through the call.
  try {
    // The responder shares ownership of the call, so a command may keep it and answer after
    // on_message has returned.
    shell::Responder respond = [call](shell::Reply r) { call->answer(r); };
    const char* page = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    // With no view or no address the source counts as foreign, and the router then refuses the
    // application's commands.
    shell::CallSource source{context_.main_window().label, page != nullptr && shell::has_origin(page, kOwnOrigin)};
    if (!jsc_value_is_string(value)) return respond(shell::refuse("invalid call message: not a text"));
    // The text is allocated by GLib and must be freed with g_free. It is released as soon as it is
    // copied, so a long message is not held twice while the command runs.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    std::string message(text != nullptr ? text.get() : "");
    text.reset();
    router_.route_message(source, message, respond);
  } catch (...) {
    auto failure = std::current_exception();
    log_caught("script message", failure);
    // Building the refusal text allocates and can fail as well, hence a second level that needs no
    // new text.
    try {
      call->answer(shell::refuse("the call failed: " + failure_text(failure)));
    } catch (...) {
      call->send();  // the refusal made when the call arrived
    }
  }
}

// Callable from any thread. One idle task serves the whole queue: if three scripts arrive before
// it runs, the first schedules it and the other two only join the queue.
void GtkShell::run_script(std::string script) {
  std::lock_guard lock(scripts_mutex_);
  scripts_.push_back(std::move(script));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add(GtkShellCallbacks::drain, this);
  }
}

void GtkShell::drain_scripts() {
  std::deque<std::string> batch;
  {
    // The queue is emptied and the flag cleared under one lock. Were the flag cleared later, a
    // script added in between would find a drain still marked as scheduled and stay in the queue.
    std::lock_guard lock(scripts_mutex_);
    batch.swap(scripts_);
    drain_scheduled_ = false;
  }
  // Tested after the swap, so scripts that arrive without a view are dropped and do not pile up.
  if (view_ == nullptr) return;
  // Runs outside the lock, so other threads can add scripts meanwhile; those go to the next drain.
  // No callback is given, so the result of a script is ignored.
  for (const auto& s : batch)
    webkit_web_view_evaluate_javascript(view_, s.c_str(), static_cast<gssize>(s.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShell::exit_process(int code) { end_process(code); }

void GtkShell::focus_main_window() {
  if (window_ == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // The GDK window exists only once the widget is realized, and its state is read next, so null
  // has to be ruled out first.
  if (gdk == nullptr || !gtk_widget_get_visible(window_)) return;
  if ((gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) return;  // a minimized window stays so
  gtk_window_present(GTK_WINDOW(window_));
}

}  // namespace varnel::app

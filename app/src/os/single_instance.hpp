#pragma once
// One running instance per application identifier and user. The first start claims the instance
// and takes the forwards of later starts; a later start hands its arguments and current directory
// to the first and ends. Where the claim lives is the system's:
//   Windows: a named object "Local\<identifier>-<user SID>" and a hidden message window of the
//            same name; forwards arrive on the thread that claimed the instance.
//   Linux:   a lock file and a path socket (mode 0600) in a folder of the user's own: the runtime
//            folder ($XDG_RUNTIME_DIR), else the working folder start-up determined. A folder that
//            is not the user's, or that anyone else (group or others) can write, is not used;
//            anything at the lock's or the socket's name that is not the user's own (a link,
//            another user's file or socket) is removed and made anew, never obeyed. Forwards are
//            read on a thread of the facility, a few connections at once, each within the
//            delivery allowance; a connection of another user is closed at once, unread; only a
//            complete forward is handed to the main loop, and the later start is told it was
//            taken. A failed accept (no descriptors or memory left) or wait makes the thread rest
//            a moment and try again, said once in the log while it lasts; it never spins.
// When the system offers no place that only the user can claim, the start goes on alone (first,
// with a notice saying why) rather than ending because of somebody else's name.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::app {

struct ForwardedStart {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const ForwardedStart&) const = default;
};

struct InstanceRules {
  // A later start looks for the first `attempts` times `interval` apart (1000 ms in all), then
  // allows `delivery` for handing over the forward.
  int attempts = 40;
  std::chrono::milliseconds interval{25};
  std::chrono::milliseconds delivery{10'000};
  // The first instance reads each forward within `delivery` from its connection, and keeps at
  // most this many connections at once; when one more arrives, the one that has been kept
  // longest is closed at once, so idle peers cannot hold the channel.
  std::size_t max_connections = 8;
};

class SingleInstance {
 public:
  using Callback = std::function<void(ForwardedStart)>;
  // Runs a task on the main loop (the thread of the window).
  using Post = std::function<void(std::function<void()>)>;

  // Claims the instance of `identifier` for the current user. `work_dir` is the working folder
  // (Linux keeps its channel there when the runtime folder cannot be used). The error text says
  // why the facility could not be set up at all.
  static std::expected<std::unique_ptr<SingleInstance>, std::string> acquire(std::string_view identifier,
                                                                          const std::filesystem::path& work_dir,
                                                                          const InstanceRules& rules = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first start, and for a start that runs alone (see notice()).
  bool is_first() const;
  // Empty normally; otherwise why this start runs without the facility or left a place unused.
  const std::string& notice() const;

  // First instance: starts taking forwards. Each complete forward reaches `on_forward` through
  // `post`, on the main loop. Windows calls it on the claiming thread's message loop directly.
  // A failure on the Linux thread (out of memory included) loses at most the forward at hand and
  // is logged; should the thread end, it says so on standard error and in the log.
  void listen(Callback on_forward, Post post);

  // A later start: hands `start` to the first instance. True when the first instance took it;
  // false when it could not be delivered within the rules, and then why in `why` when given (the
  // later start ends either way). A connection the first instance closed unread is made again
  // while the allowance lasts.
  bool forward(const ForwardedStart& start, std::string* why = nullptr) const;

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// This process's arguments (without the program) and current directory, as UTF-8.
ForwardedStart this_start();

// The forward as it travels: the directory, then each argument, each ended by NUL.
std::string encode_forward(const ForwardedStart& start);
// Nothing for bytes that are not of that form.
std::optional<ForwardedStart> decode_forward(std::string_view bytes);

}  // namespace varnel::app

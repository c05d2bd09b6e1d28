#pragma once
// One running instance per user: the first start claims a name made of the application
// identifier and the user; a later start forwards its arguments and current directory to it and
// ends. On Linux the name is an abstract Unix socket.

#include <chrono>
#include <expected>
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

// How long a second start looks for the first: `attempts` connections `interval` apart (1000 ms
// in all), then `delivery` for handing over the forward.
struct ReachRule {
  int attempts = 40;
  std::chrono::milliseconds interval{25};
  std::chrono::milliseconds delivery{10'000};
};

class SingleInstance {
 public:
  enum class Role { first, second };

  SingleInstance(SingleInstance&& o) noexcept : role_(o.role_), fd_(o.fd_) { o.fd_ = -1; }
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  // Claims the name of `identifier` for the current user. When another instance holds it, forwards
  // `start` (trying as the reach rule says) and gives Role::second whether or not the forward
  // arrived. The error text says why the facility could not be set up.
  static std::expected<SingleInstance, std::string> claim(std::string_view identifier, const ForwardedStart& start,
                                                          const ReachRule& rule = {});

  Role role() const { return role_; }
  // First instance: the listening socket, readable when a later start connects.
  int listen_fd() const { return fd_; }
  // First instance: takes one waiting connection and reads its forward. Nothing for a peer of
  // another user, an unreadable message, or no connection.
  std::optional<ForwardedStart> accept_forward();

  // The abstract socket name (without its leading NUL) for an identifier and user id.
  static std::string socket_name(std::string_view identifier, unsigned uid);

 private:
  SingleInstance(Role role, int fd) : role_(role), fd_(fd) {}
  Role role_;
  int fd_;
};

}  // namespace varnel::app

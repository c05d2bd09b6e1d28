#pragma once
// The application's handle to its window shell, as the background tasks see it: they emit
// progress events through it, from any thread. The shell delivers them to the page in order.

#include <string>
#include <string_view>

namespace varnel::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // `payload_json` is a complete JSON value (the event's payload object).
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace varnel::app

#pragma once
// A failure a test plans for one step of the runtime, named in the environment variable
// VARNEL_STANDIN_FAIL as "<step>:<HRESULT in hex>", e.g. "controller:80070005". Steps:
//   create             the loader's entry point returns it
//   environment        the environment's creation completes with it (and no environment)
//   create_controller  CreateCoreWebView2Controller returns it
//   controller         the controller's creation completes with it (and no controller)
//   view               get_CoreWebView2 returns it
//   filter             AddWebResourceRequestedFilter returns it
//   navigate           Navigate returns it

#include <windows.h>

#include <optional>
#include <string_view>

namespace varnel::standin {

inline constexpr char kFailVariable[] = "VARNEL_STANDIN_FAIL";

// The failure planned for `step`, if any.
std::optional<HRESULT> planned_failure(std::string_view step);

}  // namespace varnel::standin

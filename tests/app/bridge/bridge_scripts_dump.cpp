// Prints one of the shell's page scripts (or a script/message the shell makes) for the bridge test:
//   webkit | web-message | bridge | process | event <handler> <wrapper-json> | settle <id> <ok 0|1> <json>
//   | wrapper <event> <id> <payload-json>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/bridge_scripts.hpp"
#include "shell/event_hub.hpp"

using namespace varnel::app::shell;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view what = argv[1];
  std::string out;
  if (what == "webkit") out = webkit_transport_script();
  else if (what == "web-message") out = web_message_transport_script();
  else if (what == "bridge") out = bridge_script();
  else if (what == "process") out = process_bridge_script();
  else if (what == "event" && argc == 4) out = event_delivery_script(std::strtoull(argv[2], nullptr, 10), argv[3]);
  else if (what == "wrapper" && argc == 5) out = event_wrapper(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  else if (what == "settle" && argc == 5)
    out = settle_message(std::strtoull(argv[2], nullptr, 10), Reply{std::string_view(argv[3]) == "1", argv[4]});
  else return 2;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

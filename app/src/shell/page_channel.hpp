#pragma once
// What a window backend offers the shell core to reach the page: a script run in the page of the
// main window. Scripts handed over from any thread run on the page's thread in the order in
// which they were handed over. A script handed over when no page is loaded is dropped.

#include <string>

namespace varnel::app::shell {

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual void run_script(std::string script) = 0;
};

}  // namespace varnel::app::shell

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helper_main.hpp"
#include "os/wide.hpp"
#include "process_exit.hpp"

// Wide entry: a ticket path outside the ANSI code page reaches the helper intact.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stderr), _O_BINARY);  // lines end in a line feed alone
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(varnel::os::from_wide(argv[i]));
  varnel::helper::exit_now(varnel::helper::helper_main(args));
}

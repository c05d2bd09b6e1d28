#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "process_exit.hpp"

namespace varnel::helper {

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

bool process_running(std::uint32_t pid) {
  // /proc/<pid>/stat: "pid (name) S ..."; a zombie (Z) or dead (X) process has ended.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace varnel::helper

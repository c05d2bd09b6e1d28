/*
 * Passes the arguments on unchanged and ends the process through exit_now with helper_main's code.
 */
#include <string>
#include <vector>

#include "helper_main.hpp"
#include "process_exit.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  varnel::helper::exit_now(varnel::helper::helper_main(args));
}

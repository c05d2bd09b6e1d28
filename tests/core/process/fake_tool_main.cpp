// Test program started by the process and Wi-Fi tests.
//   fake_tool --echo-args ARGS...   writes each argument as "<length>:<bytes>\n" to standard output
//   fake_tool --emit OUT ERR CODE   writes OUT bytes to standard output and ERR bytes to standard
//                                   error, alternating in chunks, then exits with CODE
//   fake_tool ARGS...               plays a scripted program: the arguments joined with '_' name
//                                   a reply in the folder FAKE_TOOL_DIR; "<name>.out" goes to
//                                   standard output, "<name>.code" holds the exit code (0 when
//                                   missing); no reply file exits with 9
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {
std::string read_all(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The arguments as UTF-8, from the wide command line (argv holds the ANSI code page).
  std::vector<std::string> utf8;
  std::vector<char*> wargv;
  {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 0; i < n; ++i) {
      int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
      std::string s(static_cast<std::size_t>(len), '\0');
      WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), len, nullptr, nullptr);
      s.resize(static_cast<std::size_t>(len > 0 ? len - 1 : 0));
      utf8.push_back(s);
    }
    LocalFree(w);
    for (auto& s : utf8) wargv.push_back(s.data());
    argc = n;
    argv = wargv.data();
  }
#endif
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--echo-args") {
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      std::printf("%zu:", a.size());
      std::fwrite(a.data(), 1, a.size(), stdout);
      std::printf("\n");
    }
    return 0;
  }
  if (mode == "--emit" && argc == 5) {
    long out = std::atol(argv[2]), err = std::atol(argv[3]);
    std::string chunk(1000, 'o'), echunk(1000, 'e');
    while (out > 0 || err > 0) {
      long o = out < 1000 ? out : 1000, e = err < 1000 ? err : 1000;
      std::fwrite(chunk.data(), 1, static_cast<std::size_t>(o), stdout);
      std::fwrite(echunk.data(), 1, static_cast<std::size_t>(e), stderr);
      out -= o;
      err -= e;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return std::atoi(argv[4]);
  }
  const char* dir = std::getenv("FAKE_TOOL_DIR");
  if (dir == nullptr) return 8;
  std::string name;
  for (int i = 1; i < argc; ++i) name += (i > 1 ? "_" : "") + std::string(argv[i]);
  bool ok = false;
  std::string base = std::string(dir) + "/" + name;
  std::string out = read_all(base + ".out", ok);
  if (!ok) return 9;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputs("fake tool diagnostics\n", stderr);
  bool has_code = false;
  std::string code = read_all(base + ".code", has_code);
  return has_code ? std::atoi(code.c_str()) : 0;
}

// Drives an installed varnel.exe, whose WebView2Loader.dll has been swapped for the stand-in
// runtime, through its window the way its interface does (tests/packaging/windows/self_update_test.sh):
//   update_driver update  VARNEL_EXE CACHE_DIR   update_check, update_install, and 1.5 s after
//                                                "launched" the interface's process exit
//   update_driver version VARNEL_EXE CACHE_DIR   update_current_version, then the process exit
// Every answer is printed on a line of its own as "<command> <answer>"; the exit code is 0 when
// every call was answered and the program ended with 0.
#include <windows.h>

#include <cstdio>
#include <string>

#include "standin_session.hpp"

namespace {

using varnel::test::PageRecord;
using varnel::test::StandinSession;

std::string g_failure;

// Makes a call from the page and waits for the answer the program posts back.
std::string call(StandinSession& page, const std::string& command, const std::string& payload) {
  auto fields = page.ask({"call", command, payload});
  if (fields.empty()) return "<program gone>";
  const std::string prefix = "{\"id\":" + fields[0] + ",";
  std::string found = "<no answer>";
  page.wait_for([&](const std::vector<PageRecord>& records) {
    for (const auto& r : records) {
      if (r.kind == "posted" && r.text.starts_with(prefix)) {
        found = r.text;
        return true;
      }
    }
    return false;
  });
  std::printf("%s %s\n", command.c_str(), found.c_str());
  std::fflush(stdout);
  return found;
}

int finish(StandinSession& page) {
  page.ask({"call", "shell:process|exit", "{\"code\":0}"});
  auto code = page.process.wait(std::chrono::seconds(60));
  std::printf("exit %s\n", code ? std::to_string(*code).c_str() : "<still running>");
  std::fflush(stdout);
  return code && *code == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: update_driver update|version VARNEL_EXE CACHE_DIR\n");
    return 2;
  }
  const std::wstring mode = argv[1];
  StandinSession page;
  const std::string failure = page.start(argv[2], std::filesystem::path(argv[3]));
  if (!failure.empty()) {
    std::printf("start %s\n", failure.c_str());
    return 1;
  }
  if (mode == L"version") {
    call(page, "update_current_version", "{}");
    return finish(page);
  }
  call(page, "update_check", "{}");
  const std::string launched = call(page, "update_install", "{}");
  if (launched.find("\"ok\":true") == std::string::npos) return 1;
  // What the interface does once the installer has started: end the program 1.5 s later.
  Sleep(1500);
  return finish(page);
}

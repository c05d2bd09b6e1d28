// A process for the single-instance tests:
//   instance_probe first <identifier> <ready-file> <out-file>
//       claims the instance, writes <ready-file>, then waits (at most 60 s) for one forward and
//       writes it to <out-file>: the directory on the first line, then one argument per line;
//   instance_probe holder <identifier> <ready-file>
//       owns the named object but never opens its window (a first instance that never answers);
//   instance_probe second <identifier> [args...]
//       claims the instance, which must be taken, forwards and prints "delivered <ms>" or
//       "unreached <ms>" with the time the forward took.
// Exit codes: 0 as described, 2 usage, 3 when the role did not come out as asked.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launch/user_sid.hpp"
#include "os/wide.hpp"
#include "os/single_instance.hpp"

using varnel::app::ForwardedStart;
using namespace varnel::app;

namespace {

void touch(const std::string& path) { std::ofstream(std::filesystem::path(varnel::os::to_wide(path))) << "ready\n"; }

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(varnel::os::from_wide(wargv[i]));
  if (argc < 3) return 2;
  const std::string& role = argv[1];
  const std::string& identifier = argv[2];

  if (role == "holder") {
    if (argc < 4) return 2;
    std::wstring key = varnel::os::to_wide(identifier) + L"-" + varnel::os::to_wide(varnel::current_user_sid().value_or(""));
    HANDLE object = CreateMutexW(nullptr, FALSE, (L"Local\\" + key).c_str());
    if (!object || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    touch(argv[3]);
    Sleep(60'000);
    return 0;
  }

  if (role == "first") {
    if (argc < 5) return 2;
    bool received = false;
    ForwardedStart got;
    auto instance = SingleInstance::acquire(identifier, {});
    if (!instance || !(*instance)->is_first()) return 3;
    (*instance)->listen(
        [&](ForwardedStart start) {
          got = std::move(start);
          received = true;
        },
        {});
    touch(argv[3]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MSG msg;
    while (!received && std::chrono::steady_clock::now() < deadline) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      if (!received) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    if (!received) return 4;
    std::ofstream out(std::filesystem::path(varnel::os::to_wide(argv[4])), std::ios::binary);
    out << got.cwd << '\n';
    for (const std::string& a : got.args) out << a << '\n';
    return 0;
  }

  if (role == "second") {
    auto instance = SingleInstance::acquire(identifier, {});
    if (!instance || (*instance)->is_first()) return 3;
    ForwardedStart start = this_start();
    start.args.erase(start.args.begin(), start.args.begin() + 2);  // the role and the identifier
    auto t0 = std::chrono::steady_clock::now();
    bool delivered = (*instance)->forward(start);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("%s %lld\n", delivered ? "delivered" : "unreached", static_cast<long long>(ms.count()));
    return 0;
  }
  return 2;
}

#pragma once
// The configuration compiled into the application: identity, the one window, the content
// policy, the package information, the interface files and the main window's grants. Built
// once at start-up by app_context; read-only afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_table.hpp"
#include "config/command_grant.hpp"

namespace varnel::app {

// The program's version text, also logged at start and answered by update_current_version.
inline constexpr std::string_view kVersionText = "0.5.3";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const SemVer&) const = default;
};
// "M.m.p" with decimal numbers and nothing else.
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the asset table
  std::string title = "Varnel";
  double width = 920.0, height = 700.0;
  double min_width = 780.0, min_height = 600.0;
  bool centered = false;  // no position: the system places the window
  bool visible = true, focused = true, resizable = true, maximizable = true, minimizable = true,
       closable = true, decorations = true, fullscreen = false, maximized = false, transparent = false,
       always_on_top = false, skip_taskbar = false;
  bool browser_accelerator_keys = true;
  bool zoom_hotkeys = false;
};

struct AppConfig {
  std::string identifier = "com.quilmere.varnel";
  std::string product_name = "Varnel";
  SemVer version{0, 5, 3};
  std::vector<WindowSpec> windows;
  std::string csp;  // 71 bytes
  bool global_bridge = true;
};

struct PackageMeta {
  std::string name = "Varnel";
  SemVer version{0, 5, 3};
  std::string authors;
  std::string description;
  std::string package_name = "varnel";
};

inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";
// UTF-8.
inline constexpr std::string_view kPackageDescription =
    "Varnel：Corvane 边缘盒装机应用（写镜像到存储卡＋应用内认领衔接）";

// Everything the window shell is built from.
struct AppContext {
  AppConfig config;
  PackageMeta package;
  const AssetTable* assets = nullptr;
  std::vector<CommandGrant> grants;  // of the main window
  // The bridge scripts are the shell's own: every backend puts them into each page because
  // `config.global_bridge` is on.

  const WindowSpec& main_window() const { return config.windows.front(); }
};

AppContext app_context(const AssetTable& assets);

}  // namespace varnel::app

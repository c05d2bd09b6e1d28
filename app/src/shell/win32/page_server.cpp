/*
 * Adapts the shell core's asset lookup to the PageServer callback; a path it does not serve gives
 * nullopt.
 */
#include "shell/win32/page_server.hpp"

#include <utility>

#include "shell/asset_server.hpp"

namespace varnel::app::win32 {

PageServer asset_page_server(const AssetTable& table, std::string content_policy) {
  // The table is captured by reference and must outlive the returned function.
  return [&table, policy = std::move(content_policy)](
             std::string_view path) -> std::optional<ServedFile> {
    auto served = shell::serve_asset(table, path, policy);
    if (!served) return std::nullopt;
    return ServedFile{std::move(served->mime_type), std::move(served->body),
                      std::move(served->content_policy)};
  };
}

}  // namespace varnel::app::win32

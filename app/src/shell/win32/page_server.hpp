#pragma once
// The page server of the WebView2 backend: the shell core's asset serving (path resolution with
// the page as fallback, decompression, media type) with the content policy on every answer.

#include <string>

#include "config/asset_table.hpp"
#include "shell/win32/web_resource.hpp"

namespace varnel::app::win32 {

PageServer asset_page_server(const AssetTable& table, std::string content_policy);

}  // namespace varnel::app::win32

/*
 * Finds embedded files by binary search, so the entries must be sorted by key in the byte order of
 * string_view. A request path is turned into candidate keys, and the first one that find_asset
 * matches exactly wins.
 */
#include "config/asset_table.hpp"

#include <algorithm>

namespace varnel::app {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end.
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  // For "/docs/" p is "docs", so "/docs", "/docs.html" and "/docs/index.html" are tried in that
  // order.
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html"})
    if (const AssetEntry* e = find_asset(table, key)) return e;
  return find_asset(table, "/index.html");
}

}  // namespace varnel::app

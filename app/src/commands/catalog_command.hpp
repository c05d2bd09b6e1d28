#pragma once
// catalog_fetch: the OS-image catalog, from the file named by VARNEL_CATALOG_JSON or from the
// maker's download server; the accepted catalog replaces the one in the state.

#include <chrono>
#include <cstddef>
#include <string>

#include "catalog/catalog.hpp"
#include "error/error.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

// Catalog text accepted at most, from either source.
inline constexpr std::size_t kCatalogMaxBytes = 1'048'576;

// Where the network branch fetches the catalog, and its time limits: one for the response to
// arrive, and one for reading the whole body.
struct CatalogSource {
  std::string url;
  std::chrono::milliseconds response_limit{30'000};
  std::chrono::milliseconds body_limit{30'000};
};

// "https://<maker's download host>/downloads/corvane-os/latest.json".
std::string catalog_url();

// The command: the file branch when VARNEL_CATALOG_JSON is set, else `catalog_url()`.
Result<Catalog> catalog_fetch(AppState& state);
// The same body with the network source as a parameter.
Result<Catalog> catalog_fetch(AppState& state, const CatalogSource& source);

}  // namespace varnel::app

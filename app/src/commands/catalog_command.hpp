#pragma once
// catalog_fetch: the OS-image catalog, from the file named by VARNEL_CATALOG_JSON or from the
// maker's download server; the accepted catalog replaces the one in the state.

#include "catalog/catalog.hpp"
#include "error/error.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

Result<Catalog> catalog_fetch(AppState& state);

}  // namespace varnel::app

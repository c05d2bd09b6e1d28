#pragma once
// The acceptance rules of a catalog document.

#include <optional>
#include <string_view>

#include "catalog/catalog.hpp"
#include "catalog/hosts.hpp"
#include "error/error.hpp"

namespace varnel {

// Parses `text` and applies, in order: RK-CATALOG-BAD {detail: reader message}, RK-CATALOG-SCHEMA
// {schema} for a schema above 1, RK-CATALOG-STALE {got, last} when generated_at sorts byte-wise
// before `last_generated_at`, then the per-image rules of kinds "os" and "firmware-update"
// (RK-CATALOG-BAD {detail}). The accepted catalog comes back with the digests of those images
// in lower case.
Result<Catalog> validate_catalog(std::string_view text, const std::optional<std::string>& last_generated_at);

}  // namespace varnel

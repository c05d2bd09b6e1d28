#pragma once
// Fetching the release manifest over HTTP(S).

#include <string_view>

#include "error/error.hpp"
#include "http/client.hpp"
#include "update/manifest.hpp"

namespace varnel::update {

// A plain GET with a client of its own: 10 s to connect, 30 s per blocking step, no redirects.
// Status 200 is required (a redirect answers "manifest http status <n>" with param "status"),
// then a stated length and the body are each held to 1 MiB, the body must be UTF-8, and the
// text is read with parse_update_manifest. Connection failures and time-outs of the request give
// "RK-NET-OFFLINE"; everything else "RK-UPD-MANIFEST".
Result<UpdateManifest> fetch_update_manifest(std::string_view url);
Result<UpdateManifest> fetch_update_manifest(std::string_view url, const http::ClientFactory& make_client);

}  // namespace varnel::update

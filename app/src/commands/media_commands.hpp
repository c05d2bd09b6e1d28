#pragma once
// media_list (every disk, classified for the chosen model), preflight_fda, open_fda_settings.

#include <vector>

#include "error/error.hpp"
#include "media/media.hpp"
#include "state/app_state.hpp"

namespace varnel::app {

Result<std::vector<MediaCandidate>> media_list(AppState& state);
Result<bool> preflight_fda();
Status open_fda_settings();

}  // namespace varnel::app

#pragma once

#include <string>
#include <string_view>

#include "wizard/wizard.hpp"

namespace varnel {

std::string_view wizard_step_text(WizardStep s);
std::string_view write_phase_text(WritePhase p);
std::string_view guided_branch_text(GuidedBranch b);

// The snapshot the wizard commands answer with: fourteen members in field order, absent
// values as null; a present preset in its own form (absent parts left out).
std::string wizard_to_json(const Wizard& w);

}  // namespace varnel

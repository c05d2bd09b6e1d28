/*
 * Checks a set of preset files before it is used, stopping at the first broken rule. Size limits
 * are inclusive, and an empty text passes.
 */
#include "inject_contract.hpp"

#include <array>
#include <string_view>

#include "inject/inject_invalid_error.hpp"

namespace varnel::helper {

namespace {
constexpr std::array<std::string_view, 4> kContractNames = {"claim.json", "network.json", "api_base.txt",
                                                            "identity.json"};

Status invalid(std::string message) { return fail(inject_invalid_error(std::move(message))); }
}  // namespace

Status check_inject_contract(const std::vector<InjectFileMsg>& files) {
  if (files.empty() || files.size() > kInjectMaxFiles) return invalid("inject file set size out of range");
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    bool known = false;
    for (auto n : kContractNames) known = known || f.name == n;
    // Compares with the earlier entries only, so a repeat fails at its second place: with
    // "claim.json" twice, i=1 meets j=0, known turns false and the unknown-name message is
    // returned.
    for (std::size_t j = 0; j < i && known; ++j) known = files[j].name != f.name;
    if (!known) return invalid("inject file name outside contract set");
    if (f.text.size() > kMaxInjectFileBytes) return invalid("inject file too large");
  }
  return {};
}

}  // namespace varnel::helper

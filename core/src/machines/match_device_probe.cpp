/*
 * Classifies a board by a chain of tests in which the first that applies decides. The family is
 * read from the texts, then come the refused entries, Pi Zero 2, Pi 5, any other Raspberry Pi, the
 * supported entries by hint and last a verdict on family or memory alone. The order matters: the
 * general "raspberry pi" test would refuse the two supported kinds if it ran before theirs. The
 * outcome is plain data, which match_outcome_error turns into a status.
 */
#include "machines/match_device_probe.hpp"

#include <algorithm>
#include <limits>

#include "machines/lower_case.hpp"
#include "machines/module_family.hpp"
#include "machines/registry.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {

// Fixed memory floor of the Jetson boards; not read from the entries.
constexpr std::uint64_t kMemoryFloor = 8'000'000'000;
constexpr std::uint64_t kZeroMaxMemory = 1'000'000'000;
// These two bounds only select the reason for a refused size; acceptance depends on the registry's
// options.
constexpr std::uint64_t kPi5SmallestOption = 2'000'000'000;
constexpr std::uint64_t kPi5LargestOption = 8'000'000'000;
constexpr std::uint64_t kGigabyte = 1'000'000'000;

// A missing reading stays apart from `low`, so that it does not refuse a board by itself.
enum class Memory { unknown, low, enough };

// An empty fragment is found in every text, so an empty hint would match every board that has a
// device-tree model.
bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

bool any_hint_matches(const std::optional<std::string>& dt_lower, const std::vector<std::string_view>& hints) {
  if (!dt_lower) return false;
  return std::ranges::any_of(hints, [&](std::string_view h) { return contains(*dt_lower, h); });
}

// The first run of digits followed (after optional white space) by "gb", in bytes. A run too
// long for 64 bits ends the search; a gigabyte count too large for bytes saturates.
std::optional<std::uint64_t> size_in_module_text(std::string_view m) {
  std::size_t pos = 0;
  while (pos < m.size()) {
    if (m[pos] < '0' || m[pos] > '9') {
      ++pos;
      continue;
    }
    std::uint64_t n = 0;
    while (pos < m.size() && m[pos] >= '0' && m[pos] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(m[pos] - '0');
      // Tested before the multiplication, so that n * 10 + digit cannot wrap.
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
      ++pos;
    }
    // Looks ahead with its own index; without "gb" the outer loop resumes after the digits. In "pi
    // 5 8gb" the 5 is followed by a space and "8gb", so it is passed over, and the 8 gives
    // 8'000'000'000. The text must already be lower-case.
    std::size_t rest = pos;
    while (rest < m.size()) {
      auto d = text::decode_one(m, rest);
      if (!d.scalar || !text::is_white_space(*d.scalar)) break;
      rest += d.len;
    }
    if (m.substr(rest).starts_with("gb")) {
      if (n > std::numeric_limits<std::uint64_t>::max() / kGigabyte) return std::numeric_limits<std::uint64_t>::max();
      return n * kGigabyte;
    }
  }
  return std::nullopt;
}

MatchOutcome match_pi5(std::uint64_t size) {
  MachineSequence entries(machine_registry());
  while (auto m = next_pi5_machine(entries)) {
    for (std::uint64_t r : m->ram_options) {
      // Accepts 80 to 120 per cent of an option, both ends included: 8'000'000'000 takes sizes
      // from 6'400'000'000 to 9'600'000'000. The first entry that fits wins.
      if (r * 4 / 5 <= size && size <= r * 6 / 5) return MatchSupported{std::string(m->id)};
    }
  }
  // No option fitted: 1'000'000'000 is below the floor, a size from 2'000'000'000 to 8'000'000'000
  // is a mismatch, and a larger one is not carried.
  if (size < kPi5SmallestOption) return MatchRejected{"reject.memoryBelowFloor", std::nullopt};
  if (size <= kPi5LargestOption) return MatchRejected{"reject.modelMismatch", std::nullopt};
  return MatchRejected{"reject.modelNotCarried", std::nullopt};
}

}  // namespace

MatchOutcome match_device_probe(const DeviceProbe& probe) {
  ModuleCode family = ModuleCode::unknown;
  if (probe.module_text) family = module_family(*probe.module_text);
  // The device-tree model is consulted only when the module text is absent or names no family.
  if (family == ModuleCode::unknown && probe.dt_model) family = module_family(*probe.dt_model);

  Memory memory = Memory::unknown;
  if (probe.mem_total_bytes) memory = *probe.mem_total_bytes < kMemoryFloor ? Memory::low : Memory::enough;

  // Hints are matched only against a present, non-empty device-tree model.
  std::optional<std::string> dt_lower;
  if (probe.dt_model && !probe.dt_model->empty()) dt_lower = lower_case(*probe.dt_model);

  for (const auto& r : rejected_machines()) {
    if (!any_hint_matches(dt_lower, r.dt_model_hints)) continue;
    // For an entry that requires low RAM, the hint needs support from the nano4 family or a low
    // reading; otherwise the search goes on to the next entry.
    if (family == ModuleCode::orin_nano4 || !r.requires_low_ram || memory == Memory::low) {
      return MatchRejected{std::string(r.reason_key), std::string(r.id)};
    }
  }

  // Absent texts become empty strings, in which none of the fragments below is found.
  const std::string d = dt_lower.value_or(std::string());
  const std::string m = probe.module_text ? lower_case(*probe.module_text) : std::string();

  if (family == ModuleCode::pi_zero_2w || contains(d, "raspberry pi zero 2")) {
    // Only a reading above the limit contradicts the name; a missing one is accepted.
    if (probe.mem_total_bytes && *probe.mem_total_bytes > kZeroMaxMemory) {
      return MatchRejected{"reject.modelMismatch", "raspberry-pi-zero-2w"};
    }
    return MatchSupported{"raspberry-pi-zero-2w"};
  }

  if (family == ModuleCode::pi5 || contains(d, "raspberry pi 5")) {
    // A size stated in the module text takes precedence over the measured total.
    std::optional<std::uint64_t> size = size_in_module_text(m);
    if (!size) size = probe.mem_total_bytes;
    if (!size) return MatchUnknown{};
    return match_pi5(*size);
  }

  if (contains(d, "raspberry pi") || contains(m, "raspberry pi")) {
    return MatchRejected{"reject.modelNotCarried", std::nullopt};
  }

  for (const auto& entry : machine_registry()) {
    if (!any_hint_matches(dt_lower, entry.dt_model_hints)) continue;
    switch (memory) {
      case Memory::low: return MatchRejected{"reject.memoryBelowFloor", std::string(entry.id)};
      case Memory::enough: return MatchSupported{std::string(entry.id)};
      case Memory::unknown:
        // Without a memory reading, the family must be among the entry's modules to confirm the
        // hint. Every case returns, so only the first entry with a matching hint is considered.
        if (std::ranges::find(entry.modules, family) != entry.modules.end()) return MatchSupported{std::string(entry.id)};
        return MatchUnknown{};
    }
  }

  // No hint matched, so the refusal names no model. Enough memory alone does not identify a board.
  if (family == ModuleCode::orin_nano4 || memory == Memory::low) {
    return MatchRejected{"reject.memoryBelowFloor", std::nullopt};
  }
  return MatchUnknown{};
}

Status match_outcome_error(const MatchOutcome& outcome) {
  if (std::holds_alternative<MatchSupported>(outcome)) return {};
  if (const auto* r = std::get_if<MatchRejected>(&outcome)) {
    CoreError e = CoreError::make("RK-MODEL-UNSUPPORTED").with_param("reason_key", r->reason_key);
    if (r->model) e = std::move(e).with_param("model", *r->model);
    return fail(std::move(e));
  }
  return fail(CoreError::make("RK-MODEL-UNKNOWN"));
}

}  // namespace varnel

/*
 * Checks a probed board against a chosen machine and gathers the results in one report. Each error
 * function returns nothing for a pass or the error to show, and preflight_check derives the passed
 * flag from that, so the two agree. A failure does not stop the later checks, so one report shows
 * all problems. A missing version, memory or storage figure fails its check.
 */
#include "machines/preflight_check.hpp"

#include <algorithm>

#include "machines/match_device_probe.hpp"

namespace varnel {

namespace {

constexpr std::uint32_t kRequiredL4tMajor = 36;

// Recognises the board without regard to the chosen machine, then compares ids. A supported board
// of another kind fails, and `model` then carries the recognised id, not the chosen one.
std::optional<CoreError> identity_error(const Machine& machine, const DeviceProbe& probe) {
  MatchOutcome outcome = match_device_probe(probe);
  if (const auto* s = std::get_if<MatchSupported>(&outcome)) {
    if (s->id == machine.id) return std::nullopt;
    return CoreError::make("RK-MODEL-UNSUPPORTED")
        .with_param("reason_key", "reject.modelMismatch")
        .with_param("model", s->id);
  }
  // Only rejected and unknown outcomes get here, and both yield a failure, so there is an error to
  // read.
  return match_outcome_error(outcome).error();
}

std::optional<CoreError> version_error(const DeviceProbe& probe) {
  // An empty optional never equals a number, so an absent version fails and is reported as
  // "unknown".
  if (probe.l4t_major == kRequiredL4tMajor) return std::nullopt;
  return CoreError::make("RK-PREFLIGHT-VERSION")
      .with_param("need", "36.x")
      .with_param("got", probe.l4t_major ? std::to_string(*probe.l4t_major) : std::string("unknown"));
}

std::optional<CoreError> memory_error(const Machine& machine, const DeviceProbe& probe) {
  if (probe.mem_total_bytes && *probe.mem_total_bytes >= machine.min_ram_bytes) return std::nullopt;
  return CoreError::make("RK-PREFLIGHT-MEMORY")
      .with_param("need_bytes", std::to_string(machine.min_ram_bytes))
      .with_param("got_bytes", bytes_or_unknown(probe.mem_total_bytes));
}

std::optional<CoreError> storage_error(const Machine& machine, const DeviceProbe& probe) {
  const std::uint64_t need = machine.min_media_bytes.value_or(machine.min_storage_bytes);
  if (probe.storage_bytes && *probe.storage_bytes >= need) return std::nullopt;
  return CoreError::make("RK-PREFLIGHT-STORAGE")
      .with_param("need_bytes", std::to_string(need))
      .with_param("got_bytes", bytes_or_unknown(probe.storage_bytes));
}

std::optional<CoreError> network_error(const Machine& machine, const DeviceProbe& probe) {
  const bool gigabit = probe.gigabit_link.value_or(false);
  const bool up = probe.link_up.value_or(false);
  // A gigabit link is enough even if link_up is absent or false; absent readings count as false.
  if (machine.requires_gigabit ? gigabit : (gigabit || up)) return std::nullopt;
  return CoreError::make("RK-PREFLIGHT-NET");
}

}  // namespace

std::string bytes_or_unknown(std::optional<std::uint64_t> n) { return n ? std::to_string(*n) : "unknown"; }

PreflightReport preflight_check(const Machine& machine, const DeviceProbe& probe) {
  PreflightReport report;
  report.model = std::string(machine.id);
  auto add = [&report](std::string_view key, std::optional<CoreError> error) {
    const bool passed = !error.has_value();
    report.checks.push_back(PreflightCheck{key, std::move(error), passed});
  };
  add("identity", identity_error(machine, probe));
  // Other platforms get no version entry at all, so their report has four checks instead of five.
  if (machine.platform == MachinePlatform::nvidia_jetson) add("version", version_error(probe));
  add("memory", memory_error(machine, probe));
  add("storage", storage_error(machine, probe));
  add("network", network_error(machine, probe));
  report.all_passed = std::ranges::all_of(report.checks, [](const PreflightCheck& c) { return c.passed; });
  return report;
}

}  // namespace varnel

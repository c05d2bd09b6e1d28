/*
 * Checks how a probed machine is matched to a supported model. Text is first lower-cased without a
 * locale, module text is reduced to a family, and the device probe combines model text, module
 * text and memory into supported, rejected or unknown. The last test turns such an outcome into
 * the error shown to the caller. Most tests are tables, and many rows sit exactly on a limit or
 * just past it.
 */
#include <gtest/gtest.h>

#include "machines/lower_case.hpp"
#include "machines/match_device_probe.hpp"
#include "machines/module_family.hpp"

namespace varnel {
namespace {

// Puts an outcome on one line so that the table can hold it as text: the kind, then the id or the
// reason, with "-" for a rejection that names no model.
std::string show(const MatchOutcome& o) {
  if (const auto* s = std::get_if<MatchSupported>(&o)) return "supported " + s->id;
  if (const auto* r = std::get_if<MatchRejected>(&o)) return "rejected " + r->reason_key + " " + r->model.value_or("-");
  return "unknown";
}

TEST(LowerCase, FullMappingWithoutLocale) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"NVIDIA Jetson ORIN", "nvidia jetson orin"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},          // ÄÖÜ
      {"\xC4\xB0", "i\xCC\x87"},                                        // İ -> i + U+0307
      {"KIT \xE2\x84\xAA", "kit k"},                                    // Kelvin sign
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                          // ΣΑ
      {"\xD0\x96\xD0\x81", "\xD0\xB6\xD1\x91"},                          // ЖЁ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                  // full-width A
      {"\xC5\xB8", "\xC3\xBF"},                                          // Ÿ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                      // capital sharp s
      {"\xC4\x80\xC4\x81", "\xC4\x81\xC4\x81"},                          // Āā
      {"a\xFF" "B", "a\xFF" "b"},                                        // stray byte kept
      {"123 gb", "123 gb"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

// The order of the rules shows where a text fits several: "8GB/16GB" gives the 16 GB module, and
// "zero 2" wins over "orin nano". Without a size, "orin nano" is taken as the 8 GB module, while
// "orin nx" stays unknown. A space before GB makes no difference for the 4 GB Nano.
TEST(ModuleFamily, FirstRuleThatHoldsDecides) {
  struct Case {
    std::string_view text;
    ModuleCode family;
  } cases[] = {
      {"Raspberry Pi Zero 2 W", ModuleCode::pi_zero_2w},
      {"Raspberry Pi 5 4GB", ModuleCode::pi5},
      {"CM pi 5", ModuleCode::pi5},
      {"agx orin", ModuleCode::agx_orin},
      {"Jetson Orin NX 16GB", ModuleCode::orin_nx16},
      {"Jetson Orin NX 8GB/16GB", ModuleCode::orin_nx16},
      {"Orin NX 8GB", ModuleCode::orin_nx8},
      {"orin nx", ModuleCode::unknown},
      {"Jetson Orin Nano 4 GB", ModuleCode::orin_nano4},
      {"JETSON ORIN NANO 4GB", ModuleCode::orin_nano4},
      {"Jetson Orin Nano 8GB", ModuleCode::orin_nano8},
      {"orin nano", ModuleCode::orin_nano8},
      {"Raspberry Pi 4", ModuleCode::unknown},
      {"zero 2 with orin nano", ModuleCode::pi_zero_2w},
      {"", ModuleCode::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(module_family(c.text), c.family) << c.text;
}

// One row of the table below: what was probed, and the outcome in the form that `show` writes.
struct ProbeCase {
  const char* what;
  // An empty string counts as absent. With 4'000'000'000 bytes of memory it still ends in a
  // rejection, but one without a model.
  std::optional<std::string> dt_model;
  std::optional<std::string> module_text;
  // Sizes are decimal: 8 GB is 8'000'000'000 bytes. Absent is not zero: with no reading, the
  // memory floor rejects nothing.
  std::optional<std::uint64_t> mem;
  std::string expected;
};

// Rejected machines are tried before supported ones, so a J3010 is turned down even with 64 GB.
// The BOXER-8621AI is rejected only if low memory or the 4 GB Nano family confirms the small
// variant; with 16 GB, or with nothing known, it ends as unknown. For a supported hint the floor
// is 8'000'000'000 bytes: one byte less rejects the J4011. Without a memory reading the J4011
// needs a listed module family, while the devkit is accepted on its name alone.
TEST(MatchDeviceProbe, Cases) {
  const std::optional<std::string> none;
  const std::optional<std::uint64_t> no_mem;
  // For a Pi 5, a size in the module text outranks the memory: "8GB" wins over 2'000'000'000
  // bytes. Digits not followed by GB are skipped, so "5 Model B Rev 1.0 8 GB" gives 8. Twenty
  // nines do not fit in 64 bits and the memory decides instead; 99999999999 fits, but its byte
  // count does not, and the size is rejected rather than wrapped. From memory alone, 2 GB covers
  // 1.6 to 2.4 billion bytes, both ends included; one byte above is a mismatch, one below 1.6
  // billion is under the floor.
  const ProbeCase cases[] = {
      {"all absent", none, none, no_mem, "unknown"},
      {"empty dt is absent", std::string(""), none, no_mem, "unknown"},
      {"empty dt with low memory", std::string(""), none, 4'000'000'000, "rejected reject.memoryBelowFloor -"},
      // Registry hints.
      {"devkit, memory unknown", "NVIDIA Jetson Orin Nano Developer Kit", none, no_mem,
       "supported orin-nano-super-devkit"},
      {"devkit, low memory", "NVIDIA Jetson Orin Nano Developer Kit", none, 7'600'000'000,
       "rejected reject.memoryBelowFloor orin-nano-super-devkit"},
      {"devkit, memory at floor", "NVIDIA Jetson Orin Nano Developer Kit", none, 8'000'000'000,
       "supported orin-nano-super-devkit"},
      {"devkit with Kelvin sign", "NVIDIA Jetson Orin Nano Developer \xE2\x84\xAAIT", none, 8'000'000'000,
       "supported orin-nano-super-devkit"},
      {"j4011, 16 GB", "reComputer J4011", none, 16'000'000'000, "supported seeed-recomputer-j4012"},
      {"j4011, below floor", "reComputer J4011", none, 7'999'999'999,
       "rejected reject.memoryBelowFloor seeed-recomputer-j4012"},
      {"j4011, module family listed", "reComputer J4011", "Jetson Orin NX 16GB", no_mem,
       "supported seeed-recomputer-j4012"},
      {"j4011, no family", "reComputer J4011", none, no_mem, "unknown"},
      {"j4011, family not listed", "reComputer J4011", "Jetson Orin NX 8GB", no_mem, "unknown"},
      // Rejected machines come first.
      {"j3010 whatever memory", "Seeed reComputer J3010", none, 64'000'000'000,
       "rejected reject.memoryBelowFloor seeed-recomputer-j3010"},
      {"air-020 4gb before air-020", "AIR-020R-B7A1U", none, 16'000'000'000,
       "rejected reject.memoryBelowFloor advantech-air-020-4gb"},
      {"boxer-8621ai, memory unknown", "AAEON BOXER-8621AI", none, no_mem, "unknown"},
      {"boxer-8621ai, 4 GB", "AAEON BOXER-8621AI", none, 4'000'000'000,
       "rejected reject.memoryBelowFloor aaeon-boxer-8621ai-4gb"},
      {"boxer-8621ai, nano4 family", "AAEON BOXER-8621AI", "Jetson Orin Nano 4GB", no_mem,
       "rejected reject.memoryBelowFloor aaeon-boxer-8621ai-4gb"},
      {"boxer-8621ai with dotted capital I", "AAEON BOXER-8621A\xC4\xB0", none, 4'000'000'000,
       "rejected reject.memoryBelowFloor aaeon-boxer-8621ai-4gb"},
      {"boxer-8621ai, 16 GB passes over to unknown", "AAEON BOXER-8621AI", none, 16'000'000'000, "unknown"},
      // Raspberry Pi 5.
      {"pi5 size from module", none, "Raspberry Pi 5 8GB", 2'000'000'000, "supported raspberry-pi-5-8gb"},
      {"pi5 later run with gb", none, "Raspberry Pi 5 Model B Rev 1.0 8 GB", no_mem, "supported raspberry-pi-5-8gb"},
      {"pi5 4.1 GB memory", "Raspberry Pi 5 Model B", none, 4'100'000'000, "supported raspberry-pi-5-4gb"},
      {"pi5 lower bound 2gb", "Raspberry Pi 5 Model B", none, 1'600'000'000, "supported raspberry-pi-5-2gb"},
      {"pi5 upper bound 2gb", "Raspberry Pi 5 Model B", none, 2'400'000'000, "supported raspberry-pi-5-2gb"},
      {"pi5 upper bound 8gb", "Raspberry Pi 5 Model B", none, 9'600'000'000, "supported raspberry-pi-5-8gb"},
      {"pi5 between 2 and 4", "Raspberry Pi 5 Model B", none, 2'400'000'001, "rejected reject.modelMismatch -"},
      {"pi5 below floor", "Raspberry Pi 5 Model B", none, 1'599'999'999, "rejected reject.memoryBelowFloor -"},
      {"pi5 16 GB", "Raspberry Pi 5 Model B", none, 16'000'000'000, "rejected reject.modelNotCarried -"},
      {"pi5 memory absent", "Raspberry Pi 5 Model B", none, no_mem, "unknown"},
      {"pi5 module says 16 gb", none, "Raspberry Pi 5 16GB", 8'000'000'000, "rejected reject.modelNotCarried -"},
      {"pi5 digit run overflows, memory decides", none, "Raspberry Pi 5 99999999999999999999 GB", 4'000'000'000,
       "supported raspberry-pi-5-4gb"},
      {"pi5 gigabytes overflow bytes", none, "Raspberry Pi 5 99999999999 GB", no_mem,
       "rejected reject.modelNotCarried -"},
      {"pi5 gb after unicode space", none, "Pi 5 4\xE3\x80\x80gb", no_mem, "supported raspberry-pi-5-4gb"},
      // Raspberry Pi Zero 2 W.
      {"zero 512 MB", "Raspberry Pi Zero 2 W Rev 1.0", none, 512'000'000, "supported raspberry-pi-zero-2w"},
      {"zero exactly 1 GB", "Raspberry Pi Zero 2 W Rev 1.0", none, 1'000'000'000, "supported raspberry-pi-zero-2w"},
      {"zero memory absent", none, "Raspberry Pi Zero 2 W", no_mem, "supported raspberry-pi-zero-2w"},
      {"zero above 1 GB", "Raspberry Pi Zero 2 W Rev 1.0", none, 1'000'000'001,
       "rejected reject.modelMismatch raspberry-pi-zero-2w"},
      {"zero dt wins over pi5 module", "Raspberry Pi Zero 2 W", "Raspberry Pi 5 8GB", no_mem,
       "supported raspberry-pi-zero-2w"},
      // Other boards.
      {"pi 4", "Raspberry Pi 4 Model B", none, 4'000'000'000, "rejected reject.modelNotCarried -"},
      {"pi 4 from module text", none, "Raspberry Pi Compute Module 4", no_mem, "rejected reject.modelNotCarried -"},
      {"no hint, nano4 family", "Some Carrier", "Jetson Orin Nano 4GB", no_mem, "rejected reject.memoryBelowFloor -"},
      {"no hint, enough memory", "Some Carrier", none, 16'000'000'000, "unknown"},
  };
  // The Zero 2 W rows have a ceiling, not a floor: exactly 1'000'000'000 bytes passes, one more is
  // a mismatch that names the model, and a missing reading is accepted. Its name in dt_model also
  // beats a Pi 5 in the module text.
  for (const auto& c : cases) {
    DeviceProbe p;
    p.dt_model = c.dt_model;
    p.module_text = c.module_text;
    p.mem_total_bytes = c.mem;
    // The row's label is printed on failure, since the outcome text alone would not tell which row
    // broke.
    EXPECT_EQ(show(match_device_probe(p)), c.expected) << c.what;
  }
}

// A supported match gives a value, the other two an error with a code of their own.
TEST(MatchOutcomeError, CodesAndParams) {
  EXPECT_TRUE(match_outcome_error(MatchSupported{"x"}).has_value());
  EXPECT_EQ(match_outcome_error(MatchUnknown{}).error(), CoreError::make("RK-MODEL-UNKNOWN"));
  // The model parameter is left out when the rejection names none; it is not set to an empty text.
  EXPECT_EQ(match_outcome_error(MatchRejected{"reject.modelNotCarried", std::nullopt}).error(),
            CoreError::make("RK-MODEL-UNSUPPORTED").with_param("reason_key", "reject.modelNotCarried"));
  EXPECT_EQ(match_outcome_error(MatchRejected{"reject.memoryBelowFloor", "seeed-recomputer-j3010"}).error(),
            CoreError::make("RK-MODEL-UNSUPPORTED")
                .with_param("reason_key", "reject.memoryBelowFloor")
                .with_param("model", "seeed-recomputer-j3010"));
  // A probe with no fields set takes the whole path from matching to error and ends as an unknown
  // model, not an unsupported one.
  EXPECT_EQ(match_outcome_error(match_device_probe(DeviceProbe{})).error(), CoreError::make("RK-MODEL-UNKNOWN"));
}

}  // namespace
}  // namespace varnel

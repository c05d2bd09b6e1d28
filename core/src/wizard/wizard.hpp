#pragma once
// Where the user stands in setting up one box, and the guard of the write.
// Invariants kept by the operations: at most one write runs at a time (IL-11), and a write
// begins only after the image has been verified (IL-12).

#include <cstdint>
#include <optional>
#include <string>

#include "inject/inject_preset.hpp"

namespace varnel {

enum class WizardStep : std::uint8_t { model, media, download, write, guided, claim };
enum class WritePhase : std::uint8_t { awaiting_elevation, writing, verifying, injecting };
enum class GuidedBranch : std::uint8_t { pre_flashed, script_path };

// The image a download verified, and the model it was downloaded for: a write may use only this
// image, and only while that model is selected.
struct VerifiedImage {
  std::string model_id;
  std::string file;
  std::string uncompressed_sha256;

  friend bool operator==(const VerifiedImage&, const VerifiedImage&) = default;
};

struct Wizard {
  WizardStep step = WizardStep::model;
  std::optional<std::string> model_id;
  std::optional<std::string> machine_id;  // a recovery-mode board's machine
  std::optional<std::string> media_position_id;
  bool image_verified = false;
  std::optional<VerifiedImage> verified_image;  // present exactly while image_verified is true
  bool write_active = false;
  bool write_done = false;
  std::optional<WritePhase> write_phase;
  std::uint64_t write_bytes = 0;
  std::uint64_t verify_bytes = 0;
  std::optional<GuidedBranch> guided_branch;
  bool guided_done = false;
  std::uint8_t firmware_branch_rounds = 0;  // no operation changes it
  std::optional<InjectPreset> inject_preset;

  friend bool operator==(const Wizard&, const Wizard&) = default;
};

}  // namespace varnel

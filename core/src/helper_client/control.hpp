#pragma once
// The control messages carried in 'C' frames: one JSON object tagged by "msg", twelve variants.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "helper_client/byte_stream.hpp"
#include "inject/inject_file.hpp"
#include "json/value.hpp"

namespace varnel {

// One injected preset file as read back from the medium.
struct InjectHashMsg {
  std::string name;
  std::string sha256;
  friend bool operator==(const InjectHashMsg&, const InjectHashMsg&) = default;
};

namespace control {
struct Hello {
  std::string token;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Segments {
  std::uint64_t segment_len = 0;
  std::vector<std::string> hashes;
  friend bool operator==(const Segments&, const Segments&) = default;
};
struct Cancel {
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct PollProgress {
  friend bool operator==(const PollProgress&, const PollProgress&) = default;
};
struct Inject {
  std::vector<InjectFileMsg> files;
  friend bool operator==(const Inject&, const Inject&) = default;
};
struct Complete {
  friend bool operator==(const Complete&, const Complete&) = default;
};
struct Progress {
  std::uint64_t written = 0;
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct VerifyProgress {
  std::uint64_t read = 0;
  friend bool operator==(const VerifyProgress&, const VerifyProgress&) = default;
};
struct SegmentHashes {
  std::vector<std::string> hashes;
  friend bool operator==(const SegmentHashes&, const SegmentHashes&) = default;
};
struct InjectDone {
  std::vector<InjectHashMsg> files;
  friend bool operator==(const InjectDone&, const InjectDone&) = default;
};
// status "ok" (code and detail absent) or "error" (both present).
struct Result {
  std::string status;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  friend bool operator==(const Result&, const Result&) = default;
};
}  // namespace control

// The alternatives in their fixed order (the order the unknown-tag message lists them in).
using Control = std::variant<control::Hello, control::Ready, control::Segments, control::Cancel,
                             control::PollProgress, control::Inject, control::Complete, control::Progress,
                             control::VerifyProgress, control::SegmentHashes, control::InjectDone,
                             control::Result>;

// "hello", "ready", "segments", ... in variant order.
std::string_view control_tag(const Control& c);

// The compact JSON text: "msg" first, then the fields in declaration order, absent optionals as null.
std::string encode_control(const Control& c);

// Encodes the message and sends it as one 'C' frame.
Status write_control(ByteStream& stream, const Control& c);

// One parsed JSON value to a message. Failures give the reader's message; those found at the
// top level (kind of value, the tag) end with the position suffix, those in the body do not.
std::expected<Control, std::string> deserialize_control(const json::Value& v);

// A JSON text to a message (nesting limited to 127 levels), or the reader's message.
std::expected<Control, std::string> control_from_json(std::string_view text);

// The payload of a 'C' frame to a message; any failure is RK-HELPER-PROTOCOL with the message.
Result<Control> parse_control(std::span<const std::byte> payload);

}  // namespace varnel

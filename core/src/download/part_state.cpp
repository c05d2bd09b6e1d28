/*
 * Reads and writes the checkpoint of a partial download as JSON and derives the names of its two
 * files. Reading passes the document through a field table and a callback that fills one
 * PartState. Writing builds the object by hand with the same keys, so both sides must change
 * together.
 */
#include "download/part_state.hpp"

#include "json/record.hpp"
#include "json/write.hpp"

namespace varnel {

namespace {
// The callback in read_part_state picks its target by position here: 0, 1 and 3 are texts, 2 is
// the number. Reordering the table alone would fill the wrong members.
constexpr json::Field kFields[] = {{"url"}, {"sha256"}, {"downloaded"}, {"prefix_sha256"}};

json::ReadResult<PartState> read_part_state(const json::Value& v) {
  PartState s;
  auto field = [&s](std::size_t i, const json::Value& f) -> json::ReadResult<void> {
    if (i == 2) {
      auto downloaded = json::get_u64(f);
      if (!downloaded) return std::unexpected(downloaded.error());
      s.downloaded = *downloaded;
      return {};
    }
    auto text = json::get_string(f);
    if (!text) return std::unexpected(text.error());
    (i == 0 ? s.url : i == 1 ? s.sha256 : s.prefix_sha256) = std::move(*text);
    return {};
  };
  if (auto r = json::read_fields(v, "struct PartState", kFields, field); !r) return std::unexpected(r.error());
  return s;
}
}  // namespace

json::ReadResult<PartState> parse_part_state(std::string_view bytes) { return json::read_document(bytes, read_part_state); }

std::string part_state_json(const PartState& s) {
  std::string out = "{\"url\":";
  json::write_string(out, s.url);
  out += ",\"sha256\":";
  json::write_string(out, s.sha256);
  out += ",\"downloaded\":";
  out += std::to_string(s.downloaded);
  out += ",\"prefix_sha256\":";
  json::write_string(out, s.prefix_sha256);
  out += '}';
  return out;
}

std::filesystem::path part_path(const std::filesystem::path& destination) {
  std::filesystem::path p = destination;
  p += ".part";
  return p;
}

// += extends the file name where / would add a component: a.iso gives a.iso.part.state.json.
std::filesystem::path state_path(const std::filesystem::path& destination) {
  std::filesystem::path p = part_path(destination);
  p += ".state.json";
  return p;
}

}  // namespace varnel

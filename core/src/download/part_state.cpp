#include "download/part_state.hpp"

#include "json/record.hpp"
#include "json/write.hpp"

namespace varnel {

json::ReadResult<PartState> parse_part_state(std::string_view bytes) {
  auto v = json::parse(bytes);
  if (!v) return std::unexpected(v.error());
  auto rec = json::read_record(*v, "struct PartState", {{"url"}, {"sha256"}, {"downloaded"}, {"prefix_sha256"}});
  if (!rec) return std::unexpected(rec.error());
  PartState s;
  auto url = json::get_string(*(*rec)[0]);
  if (!url) return std::unexpected(url.error());
  auto sha = json::get_string(*(*rec)[1]);
  if (!sha) return std::unexpected(sha.error());
  auto downloaded = json::get_u64(*(*rec)[2]);
  if (!downloaded) return std::unexpected(downloaded.error());
  auto prefix = json::get_string(*(*rec)[3]);
  if (!prefix) return std::unexpected(prefix.error());
  s.url = std::move(*url);
  s.sha256 = std::move(*sha);
  s.downloaded = *downloaded;
  s.prefix_sha256 = std::move(*prefix);
  return s;
}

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

std::filesystem::path state_path(const std::filesystem::path& destination) {
  std::filesystem::path p = part_path(destination);
  p += ".state.json";
  return p;
}

}  // namespace varnel

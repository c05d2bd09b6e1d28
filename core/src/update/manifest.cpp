#include "update/manifest.hpp"

#include <array>

#include "download/download.hpp"
#include "json/record.hpp"
#include "text/utf8.hpp"
#include "update/version_triple.hpp"

namespace varnel::update {

namespace {

using json::ReadError;
using json::ReadResult;
using json::Value;

constexpr std::array<json::Field, 3> kFileFields{{{"url"}, {"sha256"}, {"size"}}};
constexpr std::array<json::Field, 6> kManifestFields{
    {{"version"}, {"pub_date", false}, {"notes", false}, {"min_version", false}, {"files"}, {"rollback", false}}};

ReadResult<ManifestFile> read_file_entry(const Value& v) {
  auto rec = json::read_record(v, "struct ManifestFile", kFileFields);
  if (!rec) return std::unexpected(rec.error());
  ManifestFile f;
  auto url = json::get_string(*(*rec)[0]);
  if (!url) return std::unexpected(url.error());
  auto sha = json::get_string(*(*rec)[1]);
  if (!sha) return std::unexpected(sha.error());
  auto size = json::get_u64(*(*rec)[2]);
  if (!size) return std::unexpected(size.error());
  return ManifestFile{std::move(*url), std::move(*sha), *size};
}

ReadResult<std::map<std::string, ManifestFile>> read_files(const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, ManifestFile> files;
  for (const auto& m : v.members) {
    auto f = read_file_entry(m.value);
    if (!f) return std::unexpected(f.error());
    files.insert_or_assign(m.key, std::move(*f));  // a repeated key keeps the later entry
  }
  return files;
}

ReadResult<UpdateManifest> read_manifest(const Value& v) {
  // The array form may leave off the last field ("rollback").
  std::span<const json::Field> fields(kManifestFields);
  if (v.is_array() && v.items.size() == kManifestFields.size() - 1) fields = fields.first(fields.size() - 1);
  auto rec = json::read_record(v, "struct UpdateManifest", fields);
  if (!rec) return std::unexpected(rec.error());
  const auto at = [&](std::size_t i) -> const Value* { return i < rec->size() ? (*rec)[i] : nullptr; };

  UpdateManifest m;
  auto version = json::get_string(*at(0));
  if (!version) return std::unexpected(version.error());
  m.version = std::move(*version);
  auto pub_date = json::get_optional(at(1), json::get_string);
  if (!pub_date) return std::unexpected(pub_date.error());
  m.pub_date = std::move(*pub_date);
  auto notes = json::get_optional(at(2), json::get_string);
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);
  auto min_version = json::get_optional(at(3), json::get_string);
  if (!min_version) return std::unexpected(min_version.error());
  m.min_version = std::move(*min_version);
  auto files = read_files(*at(4));
  if (!files) return std::unexpected(files.error());
  m.files = std::move(*files);
  if (const Value* rb = at(5); rb != nullptr && !rb->is_null()) m.rollback = *rb;
  return m;
}

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

ReadResult<UpdateManifest> parse_manifest_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_manifest(*doc);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  if (text.size() > kManifestMaxBytes) return std::unexpected(manifest_error("manifest too large"));
  auto m = parse_manifest_json(text);
  if (!m) return std::unexpected(manifest_error("manifest parse failed: " + m.error().text()));
  for (auto& [key, file] : m->files) lower_ascii(file.sha256);
  if (!parse_version_triple(m->version)) {
    return std::unexpected(manifest_error("manifest version not semver: " + m->version));
  }
  if (m->min_version && !parse_version_triple(*m->min_version)) {
    return std::unexpected(min_version_error(*m->min_version));
  }
  if (m->files.empty()) return std::unexpected(manifest_error("manifest has no files"));
  return std::move(*m);
}

CoreError manifest_error(std::string detail) { return CoreError::detail("RK-UPD-MANIFEST", std::move(detail)); }

CoreError min_version_error(std::string_view min_version) {
  return manifest_error("manifest min_version not semver: " + std::string(min_version));
}

std::optional<CoreError> manifest_utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    auto d = text::decode_one(bytes, i);
    if (d.scalar) {
      i += d.len;
      continue;
    }
    const bool cut_short = i + d.len == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
    std::string where = cut_short ? "incomplete utf-8 byte sequence from index " + std::to_string(i)
                                  : "invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " +
                                        std::to_string(i);
    return manifest_error("manifest not utf8: " + where);
  }
  return std::nullopt;
}

CoreError update_io_error(const os::IoError& e) { return download_io_error(e); }

}  // namespace varnel::update

/*
 * Turns the manifest's JSON text into an UpdateManifest in two stages. The read functions build
 * the record and pass the first fault upward; parse_update_manifest puts the size limit before
 * them and the checks on versions and files after. An entry's URL, digest form and size above 0
 * are not judged here but in check_manifest_file. The error makers at the end are shared with the
 * fetching, naming and download code.
 */
#include "update/manifest.hpp"

#include <array>

#include "download/download.hpp"
#include "json/record.hpp"
#include "text/utf8.hpp"
#include "update/version_triple.hpp"

namespace varnel::update {

namespace {

using json::ReadResult;
using json::Value;

// The position in this table is the index the field lambda receives: 2 must stay "size", and 0 and
// 1 are the two texts.
constexpr std::array<json::Field, 3> kFileFields{{{"url"}, {"sha256"}, {"size"}}};
// The case numbers in read_manifest follow this order, so a field moved here must be moved there
// too.
constexpr std::array<json::Field, 6> kManifestFields{
    {{"version"}, {"pub_date", false}, {"notes", false}, {"min_version", false}, {"files"}, {"rollback", false}}};

// Each field's value is read where its key stands, so the first fault in the text is the one named.
ReadResult<ManifestFile> read_file_entry(const Value& v) {
  ManifestFile f;
  auto field = [&f](std::size_t i, const Value& value) -> ReadResult<void> {
    if (i == 2) {
      auto size = json::get_u64(value);
      if (!size) return std::unexpected(size.error());
      f.size = *size;
      return {};
    }
    auto text = json::get_string(value);
    if (!text) return std::unexpected(text.error());
    (i == 0 ? f.url : f.sha256) = std::move(*text);
    return {};
  };
  if (auto r = json::read_fields(v, "struct ManifestFile", kFileFields, field); !r) return std::unexpected(r.error());
  return f;
}

ReadResult<std::map<std::string, ManifestFile>> read_files(const Value& v) {
  // A fault stored in the value itself goes before the complaint about its type.
  if (!v.is_object()) return std::unexpected(v.fault ? *v.fault : json::invalid_type(v, "a map"));
  std::map<std::string, ManifestFile> files;
  for (const auto& m : v.members) {
    auto f = read_file_entry(m.value);
    if (!f) return std::unexpected(f.error());
    files.insert_or_assign(m.key, std::move(*f));  // a repeated key keeps the later entry
  }
  // Looked at only after the members, so a fault inside an earlier entry is reported before one
  // that broke off the map.
  if (v.fault) return std::unexpected(*v.fault);
  return files;
}

ReadResult<UpdateManifest> read_manifest(const Value& v) {
  // The array form may leave off the last field ("rollback").
  UpdateManifest m;
  auto field = [&m](std::size_t i, const Value& value) -> ReadResult<void> {
    switch (i) {
      case 0: {
        auto version = json::get_string(value);
        if (!version) return std::unexpected(version.error());
        m.version = std::move(*version);
        return {};
      }
      // The three optional texts share one path; get_optional lets them be empty, and i picks the
      // member to fill.
      case 1:
      case 2:
      case 3: {
        auto text = json::get_optional(&value, json::get_string);
        if (!text) return std::unexpected(text.error());
        (i == 1 ? m.pub_date : i == 2 ? m.notes : m.min_version) = std::move(*text);
        return {};
      }
      case 4: {
        auto files = read_files(value);
        if (!files) return std::unexpected(files.error());
        m.files = std::move(*files);
        return {};
      }
      default:
        if (value.fault) return std::unexpected(*value.fault);
        // Kept as an unread JSON value; an explicit null counts the same as a missing field.
        if (!value.is_null()) m.rollback = value;
        return {};
    }
  };
  if (auto r = json::read_fields(v, "struct UpdateManifest", kManifestFields, field, json::ArrayForm::optional_tail);
      !r) {
    return std::unexpected(r.error());
  }
  return m;
}

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

// Checks only the JSON and its fields; the size limit, version forms and the need for at least one
// file are added by parse_update_manifest.
ReadResult<UpdateManifest> parse_manifest_json(std::string_view text) {
  return json::read_document(text, read_manifest);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  if (text.size() > kManifestMaxBytes) return std::unexpected(manifest_error("manifest too large"));
  auto m = parse_manifest_json(text);
  if (!m) return std::unexpected(manifest_error("manifest parse failed: " + m.error().text()));
  // Brings digests to one letter case, so "AB12" and "ab12" end up the same. Other characters
  // stay, and a malformed digest is still refused by check_manifest_file later.
  for (auto& [key, file] : m->files) lower_ascii(file.sha256);
  if (!parse_version_triple(m->version)) {
    return std::unexpected(manifest_error("manifest version not semver: " + m->version));
  }
  if (m->min_version && !parse_version_triple(*m->min_version)) {
    return std::unexpected(min_version_error(*m->min_version));
  }
  // Comes after the version checks, so a manifest with a bad version and no files is reported for
  // its version.
  if (m->files.empty()) return std::unexpected(manifest_error("manifest has no files"));
  return std::move(*m);
}

CoreError manifest_error(std::string detail) { return CoreError::detail("RK-UPD-MANIFEST", std::move(detail)); }

CoreError min_version_error(std::string_view min_version) {
  return manifest_error("manifest min_version not semver: " + std::string(min_version));
}

// Gives nullopt for valid text, the empty one included; otherwise the error names the byte index
// of the first bad sequence.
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
    // Tells a text that breaks off inside a character from one with wrong bytes. 'a' E2 82 gives i
    // = 1 and length 2, which reaches the end: incomplete from index 1. 'a' FF also reaches the
    // end, but FF cannot lead a character, so it is an invalid sequence of 1 byte.
    const bool cut_short = i + d.len == bytes.size() && lead >= 0xC2 && lead <= 0xF4;
    std::string where = cut_short ? "incomplete utf-8 byte sequence from index " + std::to_string(i)
                                  : "invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " +
                                        std::to_string(i);
    return manifest_error("manifest not utf8: " + where);
  }
  return std::nullopt;
}

// Folder errors of an update are mapped by the same function as those of other downloads, so both
// report alike.
CoreError update_io_error(const os::IoError& e) { return download_io_error(e); }

}  // namespace varnel::update

// Reading the catalog document into its records.
//
// Each record is read in document order, so the first fault in the text is the one reported:
// an object's members one by one (unknown keys skipped, a repeated field refused, then the first
// missing required field named), or an array of the field values in declaration order, which may
// stop before trailing optional fields.

#include <span>

#include "catalog/catalog.hpp"
#include "json/record.hpp"

namespace varnel {

namespace {

using json::ReadError;
using json::ReadResult;
using json::Value;

template <class T>
struct FieldRule {
  std::string_view name;
  bool required;
  ReadResult<void> (*read)(const Value& v, T& into);
};

template <class T>
ReadResult<T> read_fields(const Value& v, std::string_view what, std::span<const FieldRule<T>> fields) {
  T out{};
  if (v.is_array()) {
    const std::size_t given = v.items.size();
    for (std::size_t i = 0; i < given && i < fields.size(); ++i) {
      auto r = fields[i].read(v.items[i], out);
      if (!r) return std::unexpected(r.error());
    }
    if (given > fields.size()) return std::unexpected(ReadError{"trailing characters", v.items[fields.size()].begin});
    for (std::size_t i = given; i < fields.size(); ++i) {
      if (fields[i].required) {
        return std::unexpected(ReadError{"invalid length " + std::to_string(given) + ", expected " +
                                             std::string(what) + " with " + std::to_string(fields.size()) +
                                             " elements",
                                         v.end});
      }
    }
    return out;
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, what));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& m : v.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != m.key) continue;
      if (seen[i]) return std::unexpected(ReadError{"duplicate field `" + m.key + "`", m.key_end});
      seen[i] = true;
      auto r = fields[i].read(m.value, out);
      if (!r) return std::unexpected(r.error());
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(ReadError{"missing field `" + std::string(fields[i].name) + "`", v.end});
    }
  }
  return out;
}

// Stores a getter's answer in a member; the member keeps its default when the field is absent.
template <auto Member, auto Getter>
ReadResult<void> store(const Value& v, auto& into) {
  auto r = Getter(v);
  if (!r) return std::unexpected(r.error());
  into.*Member = std::move(*r);
  return {};
}

// Null gives none; anything else must be a string.
ReadResult<std::optional<std::string>> optional_text(const Value& v) {
  return json::get_optional(&v, json::get_string);
}

ReadResult<ImageEntry> read_image_entry(const Value& v) {
  static constexpr FieldRule<ImageEntry> fields[] = {
      {"kind", true, store<&ImageEntry::kind, json::get_string>},
      {"version", true, store<&ImageEntry::version, json::get_string>},
      {"source", false, store<&ImageEntry::source, optional_text>},
      {"file", true, store<&ImageEntry::file, json::get_string>},
      {"url", true, store<&ImageEntry::url, json::get_string>},
      {"format", true, store<&ImageEntry::format, json::get_string>},
      {"sha256", true, store<&ImageEntry::sha256, json::get_string>},
      {"size_bytes", true, store<&ImageEntry::size_bytes, json::get_u64>},
      {"uncompressed_bytes", true, store<&ImageEntry::uncompressed_bytes, json::get_u64>},
      {"uncompressed_sha256", true, store<&ImageEntry::uncompressed_sha256, json::get_string>},
      {"note_key", false, store<&ImageEntry::note_key, optional_text>},
  };
  return read_fields<ImageEntry>(v, "struct ImageEntry", fields);
}

ReadResult<std::vector<ImageEntry>> read_images(const Value& v) { return json::get_array(v, read_image_entry); }

ReadResult<Model> read_model(const Value& v) {
  static constexpr FieldRule<Model> fields[] = {
      {"id", true, store<&Model::id, json::get_string>},
      {"name_key", true, store<&Model::name_key, json::get_string>},
      {"jetpack", false, store<&Model::jetpack, json::get_string>},
      {"l4t", false, store<&Model::l4t, json::get_string>},
      {"min_media_bytes", true, store<&Model::min_media_bytes, json::get_u64>},
      {"images", true, store<&Model::images, read_images>},
  };
  return read_fields<Model>(v, "struct Model", fields);
}

ReadResult<std::vector<Model>> read_models(const Value& v) { return json::get_array(v, read_model); }

ReadResult<Catalog> read_catalog(const Value& v) {
  static constexpr FieldRule<Catalog> fields[] = {
      {"schema", true, store<&Catalog::schema, json::get_u32>},
      {"generated_at", true, store<&Catalog::generated_at, json::get_string>},
      {"models", true, store<&Catalog::models, read_models>},
  };
  return read_fields<Catalog>(v, "struct Catalog", fields);
}

}  // namespace

ReadResult<Catalog> parse_catalog_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read_catalog(*doc);
}

}  // namespace varnel

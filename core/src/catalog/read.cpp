// Reading the catalog document into its records.
//
// Each record is read in document order, so the first fault in the text is the one reported:
// an object's members one by one (unknown keys skipped, a repeated field refused, then the first
// missing required field named), or an array of the field values in declaration order, which may
// stop before trailing optional fields. A syntax fault counts where it stands in the text.

#include <array>

#include "catalog/catalog.hpp"
#include "json/record.hpp"

namespace varnel {

namespace {

using json::ReadResult;
using json::Value;

template <class T>
struct FieldRule {
  std::string_view name;
  bool required;
  ReadResult<void> (*read)(const Value& v, T& into);
};

template <class T, std::size_t N>
ReadResult<T> read_fields(const Value& v, std::string_view what, const FieldRule<T> (&rules)[N]) {
  std::array<json::Field, N> fields;
  for (std::size_t i = 0; i < N; ++i) fields[i] = json::Field{rules[i].name, rules[i].required};
  T out{};
  auto field = [&](std::size_t i, const Value& f) { return rules[i].read(f, out); };
  if (auto r = json::read_fields(v, what, fields, field, json::ArrayForm::optional_tail); !r) {
    return std::unexpected(r.error());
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
  return read_fields(v, "struct ImageEntry", fields);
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
  return read_fields(v, "struct Model", fields);
}

ReadResult<std::vector<Model>> read_models(const Value& v) { return json::get_array(v, read_model); }

ReadResult<Catalog> read_catalog(const Value& v) {
  static constexpr FieldRule<Catalog> fields[] = {
      {"schema", true, store<&Catalog::schema, json::get_u32>},
      {"generated_at", true, store<&Catalog::generated_at, json::get_string>},
      {"models", true, store<&Catalog::models, read_models>},
  };
  return read_fields(v, "struct Catalog", fields);
}

}  // namespace

ReadResult<Catalog> parse_catalog_json(std::string_view text) {
  return json::read_document(text, read_catalog);
}

}  // namespace varnel

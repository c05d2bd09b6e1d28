// The catalog's JSON form: compact, every field present, in declaration order.

#include "catalog/catalog.hpp"
#include "json/write.hpp"

namespace varnel {

std::string image_entry_to_json(const ImageEntry& e) {
  json::Writer w;
  w.begin_object();
  w.key("kind").string(e.kind);
  w.key("version").string(e.version);
  // An absent source still gets its key, with null as the value, so the set of keys doesn't vary
  // between entries.
  w.key("source").opt_string(e.source);
  w.key("file").string(e.file);
  w.key("url").string(e.url);
  w.key("format").string(e.format);
  w.key("sha256").string(e.sha256);
  w.key("size_bytes").u64(e.size_bytes);
  w.key("uncompressed_bytes").u64(e.uncompressed_bytes);
  w.key("uncompressed_sha256").string(e.uncompressed_sha256);
  w.key("note_key").opt_string(e.note_key);
  w.end_object();
  return std::move(w).take();
}

std::string model_to_json(const Model& m) {
  json::Writer w;
  w.begin_object();
  w.key("id").string(m.id);
  w.key("name_key").string(m.name_key);
  // Unlike source and note_key, jetpack and l4t are plain strings: a catalog that omitted them is
  // written back with empty strings, not null.
  w.key("jetpack").string(m.jetpack);
  w.key("l4t").string(m.l4t);
  w.key("min_media_bytes").u64(m.min_media_bytes);
  w.key("images").begin_array();
  // Each entry is already finished JSON text, so it goes in raw; string() would turn the object
  // into a quoted string.
  for (const auto& e : m.images) w.raw(image_entry_to_json(e));
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

std::string catalog_to_json(const Catalog& c) {
  json::Writer w;
  w.begin_object();
  w.key("schema").u64(c.schema);
  w.key("generated_at").string(c.generated_at);
  w.key("models").begin_array();
  // Models nest the same way, each built by its own writer, and no models gives an empty array.
  for (const auto& m : c.models) w.raw(model_to_json(m));
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

}  // namespace varnel

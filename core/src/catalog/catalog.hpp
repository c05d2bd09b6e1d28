#pragma once
// The OS-image catalog: which images exist for which board models, and their JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace varnel {

// One downloadable image archive, addressed by its model and its kind.
struct ImageEntry {
  std::string kind;
  std::string version;
  std::optional<std::string> source;
  std::string file;
  std::string url;
  std::string format;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::uint64_t uncompressed_bytes = 0;
  std::string uncompressed_sha256;
  std::optional<std::string> note_key;
  bool operator==(const ImageEntry&) const = default;
};

// One board model and its images.
struct Model {
  std::string id;
  std::string name_key;
  std::string jetpack;
  std::string l4t;
  std::uint64_t min_media_bytes = 0;
  std::vector<ImageEntry> images;
  bool operator==(const Model&) const = default;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::string generated_at;
  std::vector<Model> models;
  bool operator==(const Catalog&) const = default;
};

// Reads a whole catalog document (object or array form of each record) and applies no rule.
// Fails with the JSON reader's message and position.
json::ReadResult<Catalog> parse_catalog_json(std::string_view text);

// Compact JSON with every field in declaration order; absent source / note_key as null.
std::string catalog_to_json(const Catalog& c);
std::string model_to_json(const Model& m);
std::string image_entry_to_json(const ImageEntry& e);

// The first image of the model whose kind equals `kind` byte for byte; nullptr when none.
// The pointer refers into `model`.
const ImageEntry* find_image(const Model& model, std::string_view kind);

}  // namespace varnel

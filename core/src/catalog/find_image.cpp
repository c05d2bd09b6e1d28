/*
 * Scans in catalog order, so the earliest of several equal kinds wins.
 */
#include "catalog/catalog.hpp"

namespace varnel {

const ImageEntry* find_image(const Model& model, std::string_view kind) {
  for (const auto& image : model.images)
    if (image.kind == kind) return &image;
  return nullptr;
}

}  // namespace varnel

/*
 * Builds each payload in one chain of writer calls, a key and then its value, and moves the
 * finished text out of the writer. The order of the calls is the order of the keys, so a new key
 * has to go in at its sorted place.
 */
#include "progress/progress_events.hpp"

#include "json/write.hpp"

namespace varnel::app {

std::string image_download_payload(std::uint64_t downloaded, std::string_view phase, std::uint64_t total) {
  json::Writer w;
  w.begin_object().key("downloaded").u64(downloaded).key("phase").string(phase).key("total").u64(total).end_object();
  return std::move(w).take();
}

std::string update_progress_payload(std::uint64_t downloaded, std::uint64_t total) {
  json::Writer w;
  w.begin_object().key("downloaded").u64(downloaded).key("total").u64(total).end_object();
  return std::move(w).take();
}

// `pct` is written as given and not worked out from `bytes` and `total`.
std::string write_progress_payload(std::uint64_t bytes, std::uint64_t pct, std::string_view phase, std::uint64_t total) {
  json::Writer w;
  w.begin_object().key("bytes").u64(bytes).key("pct").u64(pct).key("phase").string(phase).key("total").u64(total);
  w.end_object();
  return std::move(w).take();
}

}  // namespace varnel::app

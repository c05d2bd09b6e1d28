#include "body_streams.hpp"

#include <vector>

namespace varnel::standin {
namespace {

long g_handed = 0;
std::vector<IStream*> g_kept;

// The stream's reference count (what AddRef and Release answer).
ULONG references(IStream* stream) {
  stream->AddRef();
  return stream->Release();
}

}  // namespace

void note_body_stream(IStream* stream) {
  if (!stream) return;
  for (IStream* kept : g_kept) {
    if (kept == stream) return;  // the same stream handed over again
  }
  stream->AddRef();
  g_kept.push_back(stream);
  ++g_handed;
}

BodyStreams body_streams() {
  std::vector<IStream*> still_held;
  for (IStream* stream : g_kept) {
    if (references(stream) == 1) {
      stream->Release();
    } else {
      still_held.push_back(stream);
    }
  }
  g_kept = std::move(still_held);
  return BodyStreams{g_handed, static_cast<long>(g_kept.size())};
}

}  // namespace varnel::standin

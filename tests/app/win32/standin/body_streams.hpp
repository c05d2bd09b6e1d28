#pragma once
// The body streams the program hands to the stand-in (a response's content), counted so a test
// sees every one let go again. The stand-in keeps a reference of its own to each until a test
// looks: a stream whose only reference left is that one has been released by everyone else and
// is freed then; one that still has others is held (leaked) by the program. Window thread only.

#include <windows.h>

#include <objidl.h>

namespace varnel::standin {

struct BodyStreams {
  long handed = 0;  // streams handed over so far
  long held = 0;    // of those, the ones the program still holds
};

void note_body_stream(IStream* stream);
BodyStreams body_streams();

}  // namespace varnel::standin

// Decompression of the embedded files with Brotli's decoder library.
#include <brotli/decode.h>

#include "config/asset_table.hpp"

namespace varnel::app {

bool asset_decoder_available() { return true; }

Result<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("RK-ASSET-DECODE", "cannot create the Brotli decoder");
  std::string out;
  const std::uint8_t* next_in = entry.data.data();
  std::size_t avail_in = entry.data.size();
  // This start value lets the loop run at least once. All input is offered up front, so a request
  // for more input ends the loop and means the stream was cut short.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[16384];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is the unused part of the buffer: with 384 bytes left, 16000 were produced and are
    // appended.
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  // A stream that ends before the input does is refused as well, as trailing data.
  bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // The error code lives in the decoder state, so its text is copied before the state is
  // destroyed.
  std::string why = r == BROTLI_DECODER_RESULT_ERROR
                        ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                        : (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "truncated stream" : "trailing data");
  BrotliDecoderDestroyInstance(state);
  if (!whole) return fail("RK-ASSET-DECODE", std::string(entry.key) + ": " + why);
  return out;
}

}  // namespace varnel::app

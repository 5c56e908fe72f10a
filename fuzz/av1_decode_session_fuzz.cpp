// Fuzz target for the AV1 decode session on the stand-in VA driver; the
// input format and the invariants are the harness's.
#include "decode_session_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vantorel_fuzz::fuzz_decode_session(VANTOREL_CODEC_AV1, data, size);
}

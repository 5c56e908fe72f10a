// The stand-in VA driver's H.264 encoder: an encode hook that writes, for
// every picture an encoder ends, a real I_PCM access unit made from the
// picture's recorded parameter buffers and its source surface, so that
// ffmpeg decodes what an encode session recorded to the very pictures
// written.
#pragma once

#include "support/stand_in_va.h"

namespace vantorel::test {

// A hook for StandInVa::set_encode_hook. Each hook keeps the last sequence
// parameters it saw, as a driver's context does. A picture without picture
// parameters answers VA_STATUS_ERROR_INVALID_PARAMETER; one whose
// parameters it cannot write fails the test and answers
// VA_STATUS_ERROR_OPERATION_FAILED.
EncodeHook h264_pcm_encode_hook();

// Installs the hook on `driver`.
inline void use_h264_pcm_encoder(StandInVa& driver) {
  driver.set_encode_hook(h264_pcm_encode_hook());
}

}  // namespace vantorel::test

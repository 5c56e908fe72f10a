// The WAV muxer handle. It holds its muxer in a std::variant like the other
// container handles, so the shared call frame treats it the same way.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/wav/wav_muxer.h"

struct vantorel_wav_muxer : vantorel::capi::Handle<std::variant<vantorel::WavMuxer>> {
  using Handle::Handle;
};

// The Opus decode session handle: the decoder held inside, then the
// poisoned mark.
#pragma once

#include "capi/guarded_call.h"
#include "opus/opus_decoder.h"
#include "vantorel/pipeline.h"

struct vantorel_audio_decode_session : vantorel::capi::Handle<vantorel::OpusDecoder> {
  using Handle::Handle;
};

// The video decode session handle: the decoder behind its interface, then
// the poisoned mark; and the open on a given VA platform that the export
// runs with the machine's (tests run it with a stand-in driver's).
#pragma once

#include <memory>

#include "capi/guarded_call.h"
#include "decode/video_decoder.h"
#include "va/va_api.h"
#include "vantorel/pipeline.h"

struct vantorel_decode_session : vantorel::capi::Handle<std::unique_ptr<vantorel::VideoDecoder>> {
  using Handle::Handle;
};

namespace vantorel::capi {

// vantorel_decode_session_open with the display probed on `platform`.
uint32_t decode_session_open_on(const vantorel_auto_video_decode_config* config,
                                vantorel_decode_session** out, const va::VaPlatform& platform);

}  // namespace vantorel::capi

// The open of a VA-API video encoder handle on a given VA platform. The
// export passes the libva platform over /dev/dri; tests pass a stand-in
// driver and then drive the handle through the C interface.
#pragma once

#include <cstdint>

#include "va/va_api.h"
#include "vantorel/pipeline.h"

namespace vantorel::capi {

uint32_t open_video_encoder(const vantorel_auto_video_encode_config* config,
                            vantorel_auto_encoder** out, const va::VaPlatform& platform);

}  // namespace vantorel::capi

// The picture record of the C interface as the encoders take it.
#pragma once

#include <cstdint>
#include <expected>

#include "device/frame.h"
#include "vantorel/device.h"

namespace vantorel::capi {

// The record as a frame, or status 1 for a NULL data pointer with a
// length, an external-handle kind above 6, or a zero handle where the kind
// needs one. CPU bytes are viewed, not copied: the encoders are done with
// them before the export returns, and the frame must not outlive the call.
std::expected<VideoFrame, uint32_t> borrow_video_frame(const vantorel_video_frame& record);

}  // namespace vantorel::capi

// The copies by which frames leave the library: each CPU payload goes into a
// fresh allocation of exactly its length (none for an empty payload, whose
// data is then NULL), and the frame's own reference is released.
#pragma once

#include "device/device_error.h"
#include "device/frame.h"
#include "vantorel/device.h"

namespace vantorel::capi {

// Into the 48-byte picture record. A picture outside CPU memory is refused
// with Unsupported and nothing is written; a DMA-BUF description it owned is
// released. The padding is left as it was.
DeviceStatus camera_frame_from_video_frame(VideoFrame&& frame, vantorel_camera_frame& out);

// Into the 88-byte picture record; never fails. CPU pictures: memory 0 and
// every handle field 0. External pictures: memory 1, no data, the kind and
// its words (kind 6's handle goes to handle3). An owned DMA-BUF description
// cannot be handed out: it is released and the record says kind 255 with
// all handle words 0.
void desktop_frame_from_video_frame(VideoFrame&& frame, vantorel_video_frame& out);

// Into the 48-byte PCM record; the 2 bytes after the channel count are 0.
void audio_frame_copy_out(AudioFrame&& frame, vantorel_audio_frame& out);

}  // namespace vantorel::capi

/*
 * Builds each fallback stream description once, as a function-local static, so the returned
 * references stay valid for the rest of the process.
 */
#include "device/capture_source.h"

namespace vantorel {

const StreamInfo& default_audio_stream_info() {
  static const StreamInfo info = StreamInfo::audio(Codec::Pcm, 0, TimeBase{1, 48000}, 0, 0);
  return info;
}

const StreamInfo& default_video_stream_info() {
  static const StreamInfo info = StreamInfo::video(Codec::RawVideo, 0, TimeBase{1, 30}, 0, 0);
  return info;
}

}  // namespace vantorel

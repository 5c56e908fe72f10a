#include "support/decode_sessions.h"

#include <gtest/gtest.h>

#include "capi/pipeline/decode_session_handle.h"

namespace vantorel::test {

DecodeOpen open_decode_session(StandInVa& va, const vantorel_auto_video_decode_config& config) {
  vantorel_decode_session* session = nullptr;
  DecodeOpen opened;
  // The status is kept whether or not opening succeeded. The session takes whatever pointer came
  // back, which stays null if the open never set it.
  opened.status = capi::decode_session_open_on(&config, &session, va.platform());
  opened.session.reset(session);
  return opened;
}

DecodeOpen open_h264_session(StandInVa& va, std::span<const uint8_t> codec_config,
                             uint32_t max_width, uint32_t max_height) {
  // Passes 1 and 90000 as the time base and the byte span as the configuration. A zero max_width
  // or max_height goes through unchanged.
  return open_decode_session(
      va, vantorel_auto_video_decode_config_new(VANTOREL_CODEC_H264, max_width, max_height, 1,
                                                90000, codec_config.data(), codec_config.size()));
}

uint32_t push_packet(vantorel_decode_session* session, std::span<const uint8_t> bytes, int64_t pts,
                     int64_t duration, bool discard) {
  // Value-initialised, so track_id and keyframe stay 0.
  vantorel_packet packet{};
  packet.pts = pts;
  // Decode time equals presentation time, so pushes are treated as already in decode order.
  packet.dts = pts;
  packet.duration = duration;
  packet.discard = discard ? 1 : 0;
  // The packet's data field is not const, so the span's constness is cast away; the bytes remain
  // the caller's.
  packet.data = const_cast<uint8_t*>(bytes.data());
  packet.size = bytes.size();
  return vantorel_decode_session_push_packet(session, &packet);
}

std::vector<PolledPicture> poll_pictures(vantorel_decode_session* session) {
  std::vector<PolledPicture> pictures;
  for (;;) {
    vantorel_decoded_video_frame frame{};
    bool has_frame = false;
    const uint32_t status = vantorel_decode_session_poll_frame(session, &frame, &has_frame);
    if (status != VANTOREL_PIPELINE_OK) {
      ADD_FAILURE() << "poll answered " << status;
      return pictures;
    }
    if (!has_frame) return pictures;
    // The pixels are copied before the free below, because frame.data belongs to the record being
    // released.
    PolledPicture picture{.pts = frame.pts,
                          .duration = frame.duration,
                          .width = frame.width,
                          .height = frame.height,
                          .pixel_format = frame.pixel_format,
                          .data = std::vector<uint8_t>(frame.data, frame.data + frame.size)};
    vantorel_decoded_video_frame_free(&frame);
    pictures.push_back(std::move(picture));
  }
}

}  // namespace vantorel::test

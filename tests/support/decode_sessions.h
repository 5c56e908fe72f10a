// Drives video decode sessions through the C interface on the stand-in VA
// driver: open on its platform, push byte runs as packets, poll every
// picture out. Shared by the tests of every codec.
#ifndef VANTOREL_TESTS_SUPPORT_DECODE_SESSIONS_H
#define VANTOREL_TESTS_SUPPORT_DECODE_SESSIONS_H

#include <cstdint>
#include <span>
#include <vector>

#include "support/c_handle.h"
#include "support/stand_in_va.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {

using DecodeSession = CHandlePtr<vantorel_decode_session, vantorel_decode_session_close>;

struct DecodeOpen {
  uint32_t status = 0;
  DecodeSession session;
};

// Opens a session on `va`'s platform with the configuration given.
DecodeOpen open_decode_session(StandInVa& va, const vantorel_auto_video_decode_config& config);
// H.264 with the configuration bytes given, time base 1/90000, no size limit.
DecodeOpen open_h264_session(StandInVa& va, std::span<const uint8_t> codec_config = {},
                             uint32_t max_width = 0, uint32_t max_height = 0);

// One push through vantorel_decode_session_push_packet.
uint32_t push_packet(vantorel_decode_session* session, std::span<const uint8_t> bytes,
                     int64_t pts = 0, int64_t duration = 0, bool discard = false);

// A polled picture, its bytes copied out of the C record (which is freed).
struct PolledPicture {
  int64_t pts = 0;
  int64_t duration = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixel_format = 0;
  std::vector<uint8_t> data;
};

// Polls until nothing is ready; a poll that fails ends the list and fails
// the test.
std::vector<PolledPicture> poll_pictures(vantorel_decode_session* session);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_DECODE_SESSIONS_H

/*
 * Drives the C encode interface against a StandInVa. open_encoder_on wraps
 * capi::open_video_encoder in an owning handle, and open_session_on passes that encoder into a
 * session. write_picture feeds one CPU frame, and finish_into collects the output and writes it to
 * a file. The helpers raise GoogleTest expectations themselves, so a refusal fails the calling
 * test.
 */
#include "support/video_encode_session.h"

#include <gtest/gtest.h>

#include "capi/pipeline/video_encoder_open.h"
#include "support/h264_stand_in_encoder.h"

namespace vantorel::test {

uint32_t open_encoder_on(StandInVa& driver, const vantorel_auto_video_encode_config& config,
                         EncoderPtr& out) {
  vantorel_auto_encoder* encoder = nullptr;
  const uint32_t status = capi::open_video_encoder(&config, &encoder, driver.platform());
  // out takes whatever the open wrote, including null, and any handle it held before is closed by
  // the reset.
  out.reset(encoder);
  return status;
}

void expect_open_table(std::span<const OpenCase> cases) {
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh driver, so nothing_live and misuse reflect only that row's open.
    StandInVa va;
    {
      // The inner scope closes the encoder before the driver is checked; without it, the handle
      // would still be live at nothing_live.
      EncoderPtr encoder;
      EXPECT_EQ(open_encoder_on(va, c.config, encoder), c.status);
      EXPECT_EQ(encoder != nullptr, c.status == 0);
    }
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

EncodeSessionPtr open_session_on(StandInVa& driver,
                                 const vantorel_auto_video_encode_config& config) {
  EncoderPtr encoder;
  const uint32_t opened = open_encoder_on(driver, config, encoder);
  EXPECT_EQ(opened, 0u) << "encoder open";
  if (opened != 0) return nullptr;
  vantorel_encode_session* session = nullptr;
  // release() means EncoderPtr no longer closes the encoder once it has been passed to the session
  // open.
  const uint32_t status = vantorel_encode_session_open(encoder.release(), &session);
  EXPECT_EQ(status, 0u) << "session open";
  return EncodeSessionPtr(session);
}

EncodeSessionPtr open_pcm_session(StandInVa& driver, uint32_t width, uint32_t height,
                                  uint32_t gop_length) {
  use_h264_pcm_encoder(driver);
  auto config = vantorel_auto_video_encode_config_h264(width, height, 1, 30);
  config.gop_length = gop_length;
  return open_session_on(driver, config);
}

uint32_t write_picture(vantorel_encode_session* session, std::span<const uint8_t> bytes,
                       uint32_t width, uint32_t height, int64_t pts, int64_t duration,
                       uint32_t pixel_format) {
  vantorel_video_frame frame{};
  frame.pts = pts;
  frame.duration = duration;
  frame.width = width;
  frame.height = height;
  frame.pixel_format = pixel_format;
  frame.memory = VANTOREL_FRAME_MEMORY_CPU;
  // The C frame struct holds a non-const data pointer, hence the cast.
  frame.data = const_cast<uint8_t*>(bytes.data());
  frame.size = bytes.size();
  return vantorel_encode_session_write_frame(session, &frame);
}

std::expected<Bytes, std::string> finish_into(vantorel_encode_session* session,
                                              const std::filesystem::path& path) {
  uint8_t* data = nullptr;
  size_t size = 0;
  const uint32_t status = vantorel_encode_session_finish(session, &data, &size);
  if (status != 0) return std::unexpected("finish answered " + std::to_string(status));
  // The bytes are copied out before the buffer is handed back to vantorel_pipeline_ffi_buffer_free
  // with its size.
  Bytes file(data, data + size);
  vantorel_pipeline_ffi_buffer_free(data, size);
  // A write failure is returned as an error even though the session has already finished.
  if (auto wrote = write_file(path, file); !wrote) return std::unexpected(wrote.error());
  return file;
}

}  // namespace vantorel::test

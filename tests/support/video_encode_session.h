// Encode sessions on the stand-in VA driver, driven through the C
// interface: opening an encoder on the stand-in, writing packed pictures,
// finishing into a file that ffmpeg then reads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "support/c_handle.h"
#include "support/ffmpeg.h"
#include "support/stand_in_va.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {

using EncoderPtr = CHandlePtr<vantorel_auto_encoder, vantorel_auto_encoder_close>;
using EncodeSessionPtr = CHandlePtr<vantorel_encode_session, vantorel_encode_session_close>;

// Opens an encoder of `config` on the stand-in driver; the status of the
// open, and the handle in `out` on success.
uint32_t open_encoder_on(StandInVa& driver, const vantorel_auto_video_encode_config& config,
                         EncoderPtr& out);

// `config` changed by `change`, for tables of configurations.
template <class Change>
vantorel_auto_video_encode_config config_with(vantorel_auto_video_encode_config config,
                                              Change change) {
  change(config);
  return config;
}

// One row of an open table: the status the open of `config` answers.
struct OpenCase {
  std::string name;
  vantorel_auto_video_encode_config config;
  uint32_t status;
};

// Opens every case on a fresh stand-in driver and checks its status, that
// a handle exists exactly on success, and that nothing is left once it is
// closed.
void expect_open_table(std::span<const OpenCase> cases);

// An encoder of `config` on the stand-in inside an encode session, with
// whatever encode hook the driver has. Fails the test (and answers null)
// when something refuses.
EncodeSessionPtr open_session_on(StandInVa& driver,
                                 const vantorel_auto_video_encode_config& config);

// An H.264 encoder of the given size and GOP on the stand-in with its
// I_PCM encoder installed, inside an encode session (time base 1/30).
// Fails the test (and answers null) when something refuses.
EncodeSessionPtr open_pcm_session(StandInVa& driver, uint32_t width, uint32_t height,
                                  uint32_t gop_length);

// Writes one CPU picture through vantorel_encode_session_write_frame.
uint32_t write_picture(vantorel_encode_session* session, std::span<const uint8_t> bytes,
                       uint32_t width, uint32_t height, int64_t pts, int64_t duration = 1,
                       uint32_t pixel_format = 0);

// Finishes the session (the handle is gone afterwards) and writes the file
// to `path`; the file's bytes, or the status / error.
std::expected<Bytes, std::string> finish_into(vantorel_encode_session* session,
                                              const std::filesystem::path& path);

}  // namespace vantorel::test

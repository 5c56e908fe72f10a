// What an open of a VA-API video encoder is asked for, built from the C
// configuration record.
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel {

// The device the caller named. Only whether there is one matters: it
// decides which input mode is tried first; its values are never read.
struct EncoderDevice {
  uint32_t kind = 0;  // 1 to 4 carry `pointer`, 5 carries `handle`
  uint64_t pointer = 0;
  uint64_t handle = 0;
};

// How pictures reach the encoder.
enum class EncoderInputMode : uint8_t {
  // DMA-BUF pictures are imported as surfaces without a copy (H.264 only);
  // CPU pictures are uploaded as in Upload.
  Import = 0,
  // CPU pictures are uploaded into the encoder's own surfaces.
  Upload = 1,
};

struct VideoEncoderConfig {
  std::optional<EncoderDevice> device;
  uint64_t time_base_num = 0;
  uint32_t time_base_den = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitrate = 0;
  uint32_t gop_length = 1;
  EncoderInputMode input_mode = EncoderInputMode::Upload;
  uint8_t option_flag = 0;
  uint32_t codec = 0;  // vantorel_codec number, never narrowed
};

}  // namespace vantorel

// What a video decoder reports when an operation fails.
#pragma once

#include <cstdint>

namespace vantorel {

enum class VideoDecodeError : uint8_t {
  Unsupported = 0,     // a codec, profile or stream feature this decoder does not offer
  NotAvailable = 1,    // the decoder cannot be had on this machine
  InvalidInput = 2,    // a configuration or bitstream the decoder refuses
  BackendFailure = 3,  // the VA-API driver failed
  Closed = 4,          // the decoder was flushed and takes no more packets
};

}  // namespace vantorel

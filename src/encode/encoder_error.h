// What a video or audio encoder reports when an operation fails.
#pragma once

#include <cstdint>

namespace vantorel {

enum class EncoderError : uint8_t {
  Unsupported = 0,     // a codec, format or operation this encoder does not offer
  NotAvailable = 1,    // the encoder cannot be had on this machine
  InvalidInput = 2,    // a configuration or input the encoder refuses
  BackendFailure = 3,  // the VA-API driver or the Opus library failed
  Closed = 4,          // the encoder was flushed and takes no more input
};

}  // namespace vantorel

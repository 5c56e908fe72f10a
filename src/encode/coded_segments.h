// Reading what a VA-API encoder wrote: the coded buffer maps to a list of
// segments that the driver fills. The list is walked with bounds, so that
// a driver's cycle or an oversized segment is a back-end failure rather
// than an endless loop or a read past the buffer.
#pragma once

#include <va/va.h>

#include <cstddef>
#include <cstdint>
#include <expected>

#include "common/shared_bytes.h"
#include "encode/encoder_error.h"

namespace vantorel {

// At most this many segments are followed.
inline constexpr std::size_t kMaxCodedSegments = 256;

// The bytes of every segment from `first` on, in list order, in one owned
// run. More than kMaxCodedSegments segments, more than `limit` bytes in all
// (the coded buffer's size), or a segment with bytes but no data pointer
// is BackendFailure.
std::expected<SharedBytes, EncoderError> gather_coded_segments(const VACodedBufferSegment* first,
                                                               uint64_t limit);

}  // namespace vantorel

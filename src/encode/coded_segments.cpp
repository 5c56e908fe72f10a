/*
 * Copies the chain of coded segments that a VA-API driver filled into one contiguous owned buffer
 * in two passes. The first pass checks the segment count, the sizes and the data pointers, and
 * sums the bytes. The second pass copies the segments in list order.
 */
#include "encode/coded_segments.h"

#include <cstring>

#include "common/malloc_buffer.h"

namespace vantorel {

std::expected<SharedBytes, EncoderError> gather_coded_segments(const VACodedBufferSegment* first,
                                                               uint64_t limit) {
  uint64_t total = 0;
  std::size_t count = 0;
  for (const VACodedBufferSegment* s = first; s != nullptr;
       s = static_cast<const VACodedBufferSegment*>(s->next)) {
    if (++count > kMaxCodedSegments) return std::unexpected(EncoderError::BackendFailure);
    // Because total never exceeds limit, limit - total cannot wrap. Example: with limit 100 and
    // total 60, a 50-byte segment fails because 50 > 40.
    if (s->size > limit - total) return std::unexpected(EncoderError::BackendFailure);
    if (s->size != 0 && s->buf == nullptr) return std::unexpected(EncoderError::BackendFailure);
    total += s->size;
  }
  // A chain whose byte count is zero gives an empty SharedBytes without allocating.
  if (total == 0) return SharedBytes();

  MallocBuffer bytes;
  uint8_t* out = bytes.grow(static_cast<std::size_t>(total));
  for (const VACodedBufferSegment* s = first; s != nullptr;
       s = static_cast<const VACodedBufferSegment*>(s->next)) {
    // A zero-size segment may have a null buffer, so it is skipped rather than passed to memcpy.
    if (s->size == 0) continue;
    std::memcpy(out, s->buf, s->size);
    out += s->size;
  }
  return SharedBytes::adopt(std::move(bytes));
}

}  // namespace vantorel

// Reaches into a ByteQueue to break its invariant, so that the next call of
// the reader holding it meets a real fault inside the library.
#pragma once

#include "common/byte_queue.h"

namespace vantorel {

struct ByteQueueTestAccess {
  static void corrupt(ByteQueue& q) { q.head_ = q.tail_ + 1; }
};

}  // namespace vantorel

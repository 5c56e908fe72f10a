// The copies by which the pipeline group's own records cross the C
// boundary. Like the container group's, every allocation handed out holds
// exactly its length and an empty run is handed out as NULL.
#pragma once

#include "common/packet.h"
#include "common/stream_info.h"
#include "vantorel/pipeline.h"

namespace vantorel::capi {

// The payload is copied into a fresh allocation, the times and flags are
// copied, then the internal packet is released. Bytes 26 to 31 and the
// track id (the record has none) are left alone.
void pipeline_packet_copy_out(Packet&& packet, vantorel_pipeline_ffi_packet& out);

// The codec, pcm_codec 11, the time base (with the four bytes after its
// denominator cleared), the sample rate, the channel count and a fresh copy
// of the codec private bytes. Bytes 30 and 31 are left alone.
void pipeline_stream_copy_out(const StreamInfo& info, vantorel_pipeline_ffi_stream_info& out);

// Releases the run a pipeline record holds at offsets 32 (pointer) and 40
// (length): freed when the pointer is not NULL and the length not 0; both
// fields cleared in any case. `record` is NULL or one of the two records.
void release_record_run(void* record) noexcept;

}  // namespace vantorel::capi

// The pipeline group's version query and the release functions of its own
// records.
#include "capi/export_alias.h"
#include "capi/pipeline/pipeline_records.h"
#include "vantorel/pipeline.h"

extern "C" {

uint32_t vantorel_pipeline_ffi_abi_version(void) { return 6; }

void vantorel_pipeline_ffi_packet_free(vantorel_pipeline_ffi_packet* packet) {
  vantorel::capi::release_record_run(packet);
}

// Both records keep their run at the same offsets, so the packet's release
// serves the stream description as it stands.
VANTOREL_EXPORT_ALIAS(void, vantorel_pipeline_ffi_stream_info_free,
                      (vantorel_pipeline_ffi_stream_info * info), vantorel_pipeline_ffi_packet_free)

}  // extern "C"

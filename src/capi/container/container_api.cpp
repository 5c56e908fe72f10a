// The container group's version query and release functions. What they
// release goes back to the hand-out block cache, which reuses the large
// blocks for the next results and frees the rest.
#include "capi/export_alias.h"
#include "common/block_cache.h"
#include "vantorel/container.h"
#include "vantorel/pipeline.h"

using vantorel::handout_blocks;

extern "C" {

uint32_t vantorel_container_ffi_abi_version(void) { return 7; }

void vantorel_packet_free(vantorel_packet* packet) {
  if (packet == nullptr) return;
  if (packet->data != nullptr && packet->size != 0) handout_blocks().give(packet->data);
  packet->data = nullptr;
  packet->size = 0;
}

void vantorel_stream_info_free(vantorel_stream_info* info) {
  if (info == nullptr) return;
  if (info->codec_private != nullptr && info->codec_private_size != 0) {
    handout_blocks().give(info->codec_private);
  }
  info->codec_private = nullptr;
  info->codec_private_size = 0;
}

void vantorel_buffer_free(uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return;
  handout_blocks().give(data);
}

// The pipeline group releases its byte runs with the same function.
VANTOREL_EXPORT_ALIAS(void, vantorel_pipeline_ffi_buffer_free, (uint8_t * data, size_t size),
                      vantorel_buffer_free)

}  // extern "C"

/*
 * Fills the pipeline group's packet and stream records for C callers and gives back the byte run
 * each one holds. Both records keep that run's pointer and length at the same offsets, which the
 * checks below pin, so one release function reads either record as raw bytes without knowing its
 * type.
 */
#include "capi/pipeline/pipeline_records.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "capi/records.h"
#include "common/block_cache.h"

namespace vantorel::capi {

namespace {

constexpr std::size_t kRunData = 32;
constexpr std::size_t kRunSize = 40;

// If either record's layout drifted from these offsets, release_record_run would read the wrong
// fields, so the build stops here instead.
static_assert(sizeof(vantorel_pipeline_ffi_packet) == 48);
static_assert(offsetof(vantorel_pipeline_ffi_packet, data) == kRunData);
static_assert(offsetof(vantorel_pipeline_ffi_packet, size) == kRunSize);
static_assert(sizeof(vantorel_pipeline_ffi_stream_info) == 48);
static_assert(offsetof(vantorel_pipeline_ffi_stream_info, pcm_codec) == 4);
static_assert(offsetof(vantorel_pipeline_ffi_stream_info, codec_private) == kRunData);
static_assert(offsetof(vantorel_pipeline_ffi_stream_info, codec_private_size) == kRunSize);

}  // namespace

void pipeline_packet_copy_out(Packet&& packet, vantorel_pipeline_ffi_packet& out) {
  packet_fields_out(std::move(packet), out);
}

void pipeline_stream_copy_out(const StreamInfo& info, vantorel_pipeline_ffi_stream_info& out) {
  out.codec = codec_to_c(info.codec);
  out.pcm_codec = VANTOREL_CODEC_PCM;
  out.time_base_num = info.time_base.num;
  out.time_base_den = info.time_base.den;
  out.reserved0 = 0;
  out.sample_rate = info.sample_rate;
  out.channels = info.channels;
  // The codec private bytes are copied, so the record owns its run independently of `info`.
  out.codec_private = malloc_copy(info.codec_private.span());
  out.codec_private_size = info.codec_private.size();
}

void release_record_run(void* record) noexcept {
  if (record == nullptr) return;
  // Read and written as bytes: the record may be either type.
  auto* bytes = static_cast<unsigned char*>(record);
  uint8_t* data = nullptr;
  std::size_t size = 0;
  std::memcpy(&data, bytes + kRunData, sizeof data);
  std::memcpy(&size, bytes + kRunSize, sizeof size);
  // A NULL pointer or a zero length gives nothing back. Both fields are cleared afterwards, so
  // releasing the same record twice finds nothing to free the second time.
  if (data != nullptr && size != 0) handout_blocks().give(data);
  data = nullptr;
  size = 0;
  std::memcpy(bytes + kRunData, &data, sizeof data);
  std::memcpy(bytes + kRunSize, &size, sizeof size);
}

}  // namespace vantorel::capi

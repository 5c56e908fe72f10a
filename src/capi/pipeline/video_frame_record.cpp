/*
 * Turns a C picture record into a VideoFrame for the encoders. It copies the times, the size and
 * the low byte of the pixel format, then attaches one of two payloads: an external handle chosen
 * by handle_kind, or a view of the caller's CPU bytes with no owner. A malformed record gives the
 * invalid-argument status.
 */
#include "capi/pipeline/video_frame_record.h"

#include "capi/guarded_call.h"
#include "vantorel/pipeline.h"

namespace vantorel::capi {

namespace {

constexpr uint32_t kMaxHandleKind = 6;

std::expected<ExternalHandle, uint32_t> external_handle(const vantorel_video_frame& r) {
  constexpr auto kInvalid = std::unexpected(uint32_t{VANTOREL_PIPELINE_INVALID_ARGUMENT});
  if (r.handle_kind > kMaxHandleKind) return kInvalid;
  ExternalHandle handle{.kind = r.handle_kind};
  // Kind 5 needs both handle and handle2 to be nonzero. Kind 6 takes handle3 without any check.
  // Kinds 0 to 4 need a nonzero handle.
  switch (r.handle_kind) {
    case 5:
      if (r.handle == 0 || r.handle2 == 0) return kInvalid;
      handle.handle = r.handle;
      handle.handle2 = r.handle2;
      break;
    case 6:
      handle.handle = r.handle3;
      break;
    default:  // 0 to 4; kind 0 also names a plane index
      if (r.handle == 0) return kInvalid;
      handle.handle = r.handle;
      if (r.handle_kind == 0) handle.index = r.handle_index;
      break;
  }
  return handle;
}

}  // namespace

std::expected<VideoFrame, uint32_t> borrow_video_frame(const vantorel_video_frame& record) {
  VideoFrame frame;
  frame.pts = record.pts;
  frame.duration = record.duration;
  frame.width = record.width;
  frame.height = record.height;
  // Only the low byte is kept, so a pixel_format of 0x1203 becomes 0x03.
  frame.pixel_format = static_cast<uint8_t>(record.pixel_format & 0xFF);
  if (record.memory == VANTOREL_FRAME_MEMORY_EXTERNAL) {
    auto handle = external_handle(record);
    if (!handle) return std::unexpected(handle.error());
    frame.data = *handle;
    return frame;
  }
  if (!data_ok(record.data, record.size))
    return std::unexpected(uint32_t{VANTOREL_PIPELINE_INVALID_ARGUMENT});
  // With a null owner the view keeps nothing alive, so the frame is valid only while the caller's
  // bytes are.
  frame.data = SharedBytes::view_of(nullptr, record.data, record.size);
  return frame;
}

}  // namespace vantorel::capi

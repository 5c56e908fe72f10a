/*
 * Converts library frames into the C records handed to callers. Each conversion copies the CPU
 * payload with malloc_copy, copies the timing and format fields, and then sets the frame's data to
 * an empty SharedBytes, which drops the frame's own reference. The desktop conversion first zeroes
 * every handle field, then either copies CPU bytes or describes an external picture through
 * write_handle_words. The camera conversion refuses anything that is not CPU bytes. The audio
 * conversion copies PCM samples the same way.
 */
#include "capi/device/frame_copy.h"

#include <utility>
#include <variant>

#include "capi/records.h"

namespace vantorel::capi {
namespace {

// Which words each external kind carries on the way out; the others are 0.
void write_handle_words(const ExternalHandle& handle, vantorel_video_frame& out) {
  // The kind is stored first so that the default branch can overwrite it. All four words are
  // zeroed so each kind fills only its own: kind 5, for example, sets handle and handle2 and
  // leaves handle_index and handle3 at 0.
  out.handle_kind = handle.kind;
  out.handle = 0;
  out.handle2 = 0;
  out.handle_index = 0;
  out.handle3 = 0;
  switch (handle.kind) {
    case VANTOREL_EXTERNAL_HANDLE_0:
      out.handle = handle.handle;
      out.handle_index = handle.index;
      break;
    case VANTOREL_EXTERNAL_HANDLE_1:
    case VANTOREL_EXTERNAL_HANDLE_2:
    case VANTOREL_EXTERNAL_HANDLE_3:
    case VANTOREL_EXTERNAL_HANDLE_4:
      out.handle = handle.handle;
      break;
    case VANTOREL_EXTERNAL_HANDLE_5:
      out.handle = handle.handle;
      out.handle2 = handle.handle2;
      break;
    // Kind 6 puts its value in handle3, so handle stays 0 for this kind.
    case VANTOREL_EXTERNAL_HANDLE_6:
      out.handle3 = handle.handle;
      break;
    default:
      // A kind outside 0 to 6 names nothing the caller could use (kind 7 is
      // the library's own): it goes out as "no handle".
      out.handle_kind = VANTOREL_EXTERNAL_HANDLE_NONE;
      break;
  }
}

// Unlike write_handle_words, this also zeroes reserved0 and reserved1, so the record carries no
// stale bytes in any handle-related field.
void clear_handle_fields(vantorel_video_frame& out) {
  out.handle_kind = 0;
  out.reserved0 = 0;
  out.handle = 0;
  out.handle2 = 0;
  out.handle_index = 0;
  out.reserved1 = 0;
  out.handle3 = 0;
}

}  // namespace

DeviceStatus camera_frame_from_video_frame(VideoFrame&& frame, vantorel_camera_frame& out) {
  auto* bytes = std::get_if<SharedBytes>(&frame.data);
  // Any alternative other than bytes (an external handle or an owned description) is refused
  // before any field of out is written.
  if (bytes == nullptr) {
    // Resetting the variant here releases whatever the frame owned, even though the call is
    // refused.
    frame.data = SharedBytes();  // an owned DMA-BUF description goes here
    return std::unexpected(DeviceError::Unsupported);
  }
  // The copy must come before the reset below, because span() views the frame's shared bytes.
  out.data = malloc_copy(bytes->span());
  out.size = bytes->size();
  out.pts = frame.pts;
  out.duration = frame.duration;
  out.width = frame.width;
  out.height = frame.height;
  out.pixel_format = frame.pixel_format;
  frame.data = SharedBytes();
  return {};
}

void desktop_frame_from_video_frame(VideoFrame&& frame, vantorel_video_frame& out) {
  out.pts = frame.pts;
  out.duration = frame.duration;
  out.width = frame.width;
  out.height = frame.height;
  out.pixel_format = frame.pixel_format;
  // Clearing comes before the branch, so a CPU picture goes out with every handle field 0 and the
  // external branch only has to fill its kind's words.
  clear_handle_fields(out);
  if (auto* bytes = std::get_if<SharedBytes>(&frame.data)) {
    out.memory = VANTOREL_FRAME_MEMORY_CPU;
    out.data = malloc_copy(bytes->span());
    out.size = bytes->size();
  } else {
    out.memory = VANTOREL_FRAME_MEMORY_EXTERNAL;
    out.data = nullptr;
    out.size = 0;
    // Only an ExternalHandle can be described to the caller. Any other alternative goes out as
    // kind NONE, with the words still 0 from the clear above.
    if (auto* handle = std::get_if<ExternalHandle>(&frame.data)) {
      write_handle_words(*handle, out);
    } else {
      out.handle_kind = VANTOREL_EXTERNAL_HANDLE_NONE;
    }
  }
  frame.data = SharedBytes();
}

void audio_frame_copy_out(AudioFrame&& frame, vantorel_audio_frame& out) {
  // The size comes from the samples themselves, so an empty buffer gives size 0.
  out.data = malloc_copy(frame.samples.span());
  out.size = frame.samples.size();
  out.pts = frame.pts;
  out.duration = frame.duration;
  out.sample_rate = frame.sample_rate;
  out.channels = frame.channels;
  out.reserved0 = 0;
  out.sample_format = frame.sample_format;
  frame.samples = SharedBytes();
}

}  // namespace vantorel::capi

// The encode session exports: open around an encoder handle, writes of
// caller pictures and of pictures polled from a capture handle, bitrate,
// finish and close.
#include <memory>
#include <optional>
#include <utility>

#include "capi/device/capture_handles.h"
#include "capi/export_alias.h"
#include "capi/pipeline/pipeline_call.h"
#include "capi/pipeline/video_frame_record.h"
#include "encode/encode_session.h"

// The session holds its EncodeSession by value, next to the poisoned mark that the exports below
// set after a fault.
struct vantorel_encode_session : vantorel::capi::Handle<vantorel::EncodeSession> {
  using Handle::Handle;
};

using namespace vantorel;
using namespace vantorel::capi;

namespace {

uint32_t write_status(const std::expected<void, EncodeSessionError>& written) {
  // A successful write answers OK; a failure goes through encode_session_status, which tells
  // encoder errors from muxer errors by their tag.
  return written ? uint32_t{VANTOREL_PIPELINE_OK} : encode_session_status(written.error());
}

// The video encoder behind an encoder handle, taken out of it. Only video
// encoders are opened under that C type; anything else is a broken
// invariant.
std::unique_ptr<VideoEncoder> take_video_encoder(std::unique_ptr<CodecObject> object) {
  // dynamic_cast yields NULL for any object that is not a video encoder, and ensure turns that
  // into a fault while `object` still owns the encoder and can free it.
  auto* video = dynamic_cast<VideoEncoder*>(object.get());
  ensure(video != nullptr, "encode session given an encoder that is not a video encoder");
  // Ownership passes from the base pointer to the derived one without the object being deleted in
  // between.
  object.release();
  return std::unique_ptr<VideoEncoder>(video);
}

}  // namespace

extern "C" {

uint32_t vantorel_encode_session_open(vantorel_auto_encoder* encoder,
                                      vantorel_encode_session** out) {
  using Opened = std::expected<std::unique_ptr<vantorel_encode_session>, uint32_t>;
  // The lambda ignores its argument and uses the encoder pointer directly; pipeline_open only
  // checks that pointer for NULL and dereferences it to pass it in. Once the lambda runs, the
  // caller's encoder handle is consumed whether the open succeeds or fails.
  return pipeline_open("vantorel_encode_session_open", encoder, out,
                       [&](const vantorel_auto_encoder&) -> Opened {
                         // From here the encoder handle is the session's: its memory goes
                         // now, its object with the session or with this failure.
                         std::unique_ptr<EncoderHandle> handle(encoder_handle(encoder));
                         // The object is moved out before the handle is freed, so freeing the
                         // handle's memory leaves the encoder alive.
                         std::unique_ptr<CodecObject> object = std::move(handle->object);
                         handle.reset();
                         auto session = EncodeSession::open(take_video_encoder(std::move(object)));
                         // An open failure reaches the caller through the muxer table.
                         if (!session) return std::unexpected(muxer_status(session.error()));
                         return std::make_unique<vantorel_encode_session>(std::move(*session));
                       });
}

uint32_t vantorel_encode_session_write_frame(vantorel_encode_session* session,
                                             const vantorel_video_frame* frame) {
  // A NULL frame answers invalid argument; borrow_video_frame reports a bad record as a pipeline
  // status, which is returned as it is.
  return pipeline_call("vantorel_encode_session_write_frame", session, frame != nullptr, true,
                       [&](EncodeSession& s) -> uint32_t {
                         auto picture = borrow_video_frame(*frame);
                         if (!picture) return picture.error();
                         return write_status(s.write_frame(*picture));
                       });
}

uint32_t vantorel_encode_session_write_frame_from_camera_capture(vantorel_encode_session* session,
                                                                 vantorel_camera_capture* capture,
                                                                 bool* wrote) {
  constexpr const char* kOperation = "vantorel_encode_session_write_frame_from_camera_capture";
  // This export touches two handles, so it makes the NULL and poisoned checks itself instead of
  // going through pipeline_call.
  if (session == nullptr || capture == nullptr || wrote == nullptr)
    return VANTOREL_PIPELINE_INVALID_ARGUMENT;
  // Either handle being poisoned stops the call before *wrote is written.
  if (session->poisoned || capture->poisoned) return VANTOREL_PIPELINE_POISONED;
  *wrote = false;

  VideoCaptureSource* source = capture->object.get();
  // A capture whose source has been taken out answers encoder closed.
  if (source == nullptr) return VANTOREL_PIPELINE_ENCODER_CLOSED;
  std::optional<VideoFrame> frame;
  uint32_t status = VANTOREL_PIPELINE_OK;
  // A fault while polling poisons only the capture; the session has not been touched.
  if (!trap_faults(kOperation, [&] {
        auto polled = source->poll_frame();
        if (!polled) {
          status = kCaptureStatus(polled.error());
        } else {
          frame = std::move(*polled);
        }
      })) {
    capture->poisoned = true;
    return VANTOREL_PIPELINE_FAULT;
  }
  // A poll error returns its mapped status; no frame ready returns OK with *wrote false.
  if (status != VANTOREL_PIPELINE_OK || !frame) return status;

  std::optional<std::expected<void, EncodeSessionError>> written;
  // The write and the release run in separate traps so the frame is still released when the write
  // faults; each fault poisons only the handle whose call faulted.
  const bool write_trapped =
      !trap_faults(kOperation, [&] { written = session->object.write_frame(*frame); });
  if (write_trapped) session->poisoned = true;

  DeviceStatus released;
  const bool release_trapped =
      !trap_faults(kOperation, [&] { released = source->release_frame(); });
  if (release_trapped) capture->poisoned = true;
  frame.reset();

  // Answers go in this order: a write fault, then a write error, then the release's outcome; after
  // a failed write *wrote stays false.
  if (write_trapped) return VANTOREL_PIPELINE_FAULT;
  if (!*written) {
    uint32_t answer = VANTOREL_PIPELINE_FAULT;
    // The lookup itself is trapped, so an error kind outside the table answers the fault status.
    trap_faults(kOperation, [&] { answer = write_status(*written); });
    return answer;
  }
  *wrote = true;
  if (release_trapped) return VANTOREL_PIPELINE_FAULT;
  if (released) return VANTOREL_PIPELINE_OK;
  uint32_t answer = VANTOREL_PIPELINE_FAULT;
  // A release error is mapped through the capture table, which turns the device group's kinds into
  // pipeline codes.
  trap_faults(kOperation, [&] { answer = kCaptureStatus(released.error()); });
  return answer;
}

// A desktop capture handle has the camera handle's shape.
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_encode_session_write_frame_from_desktop_capture,
                      (vantorel_encode_session * session, vantorel_desktop_capture* capture,
                       bool* wrote),
                      vantorel_encode_session_write_frame_from_camera_capture)

uint32_t vantorel_encode_session_set_bitrate(vantorel_encode_session* session,
                                             uint32_t bits_per_second) {
  // The bitrate is passed through unchecked, and the encoder's answer is mapped through the
  // encoder table.
  return pipeline_call(
      "vantorel_encode_session_set_bitrate", session, true, true,
      [&](EncodeSession& s) { return kEncoderStatus.signed_form(s.set_bitrate(bits_per_second)); });
}

uint32_t vantorel_encode_session_finish(vantorel_encode_session* session, uint8_t** data,
                                        size_t* size) {
  constexpr const char* kOperation = "vantorel_encode_session_finish";
  // These checks come before ownership is taken, so a NULL argument leaves the session alive and
  // still usable.
  if (session == nullptr || data == nullptr || size == nullptr)
    return VANTOREL_PIPELINE_INVALID_ARGUMENT;
  // The handle goes at the end of this call, whatever happens.
  std::unique_ptr<vantorel_encode_session> owned(session);
  // A poisoned session is not finished: its object is released inside a trap and the handle is
  // freed as `owned` goes out of scope.
  if (owned->poisoned) {
    trap_faults(kOperation, [&] { owned->object.release(); });
    return VANTOREL_PIPELINE_POISONED;
  }
  uint32_t status = VANTOREL_PIPELINE_OK;
  // On success the finished file's pointer and length go to the caller; on a finish error *data
  // and *size are left as they were.
  if (!trap_faults(kOperation, [&] {
        auto file = owned->object.finish();
        if (!file) {
          status = encode_session_status(file.error());
          return;
        }
        *data = file->data;
        *size = file->size;
      })) {
    // After a fault in finish, the object is released in a second trap whose own fault is dropped.
    trap_faults(kOperation, [&] { owned->object.release(); });
    return VANTOREL_PIPELINE_FAULT;
  }
  return status;
}

void vantorel_encode_session_close(vantorel_encode_session* session) {
  // The session's object gives back what it holds inside the trap; then the handle is freed,
  // poisoned or not.
  pipeline_close("vantorel_encode_session_close", session);
}

}  // extern "C"

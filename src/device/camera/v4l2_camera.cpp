/*
 * Builds the camera on a capture session. The worker body and the stop action share one atomic
 * flag. The body runs run_camera_thread on device index 0 with the config's time base and the
 * platform. open answers the session's error, or a camera that owns the session.
 */
#include "device/camera/v4l2_camera.h"

#include <utility>

#include "device/camera/camera_worker.h"
#include "device/frame_queue.h"

namespace vantorel {

DeviceResult<std::unique_ptr<V4l2Camera>> V4l2Camera::open(const CameraCaptureConfig& config,
                                                           v4l2::V4l2Platform platform) {
  if (!config.target.is_default()) return std::unexpected(DeviceError::Unsupported);
  // Shared by the worker body and the stop action, so the flag stays alive while either holds it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto session = VideoCaptureSession::open(CaptureLaunch<VideoFrame>{
      .thread_name = kThreadName,
      .queue_limit = kVideoQueueLimit,
      .body =
          [stop, time_base = config.time_base, platform = std::move(platform)](
              ReadySender ready, SharedFrameQueue<VideoFrame> queue) mutable {
            run_camera_thread(CameraThreadContext{.ready = std::move(ready),
                                                  .queue = std::move(queue),
                                                  .stop = std::move(stop),
                                                  .device_index = 0,
                                                  .time_base = time_base,
                                                  .platform = std::move(platform)});
          },
      .stop = [stop] { stop->exchange(true); },
      .ready_limit = std::nullopt,
  });
  if (!session) return std::unexpected(session.error());
  // The constructor inherited from SessionVideoSource is private, which rules out make_unique
  // here.
  return std::unique_ptr<V4l2Camera>(new V4l2Camera(std::move(*session)));
}

}  // namespace vantorel

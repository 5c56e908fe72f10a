#include "device/camera/camera_worker.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "common/codec.h"
#include "common/stream_info.h"
#include "device/camera/device_listing.h"
#include "device/camera/mmap_stream.h"
#include "device/camera/picture_repack.h"
#include "device/camera/v4l2_node.h"

namespace vantorel {
namespace {

// The device while it streams. The stream is declared after the node, so it
// is released first (stream off, unmap, buffers) and the node closed last.
struct OpenCamera {
  v4l2::V4l2Node node;
  std::optional<v4l2::MmapStream> stream;
  CaptureLayout layout;
};

// Opens the chosen node and negotiates its format: the opening steps up to
// the ready report. Whatever was opened is released on failure.
DeviceResult<std::unique_ptr<OpenCamera>> open_camera_device(const CameraThreadContext& context) {
  const v4l2::CaptureNodes nodes = v4l2::list_v4l2_capture_devices(context.platform);
  if (context.device_index >= nodes.paths.size()) {
    return std::unexpected(nodes.permission_refused ? DeviceError::PermissionDenied
                                                    : DeviceError::InvalidConfig);
  }
  auto node = v4l2::V4l2Node::open(context.platform.access, nodes.paths[context.device_index]);
  if (!node) return std::unexpected(camera_error_of(node.error()));

  const auto offered = v4l2::enumerate_capture_formats(*node);
  if (!offered) return std::unexpected(camera_error_of(offered.error()));
  const auto choice = choose_camera_format(*offered);
  if (!choice) return std::unexpected(DeviceError::Unsupported);

  const auto current = v4l2::current_capture_format(*node);
  if (!current) return std::unexpected(camera_error_of(current.error()));
  const bool has_size = current->width != 0 && current->height != 0;
  const uint32_t width = has_size ? current->width : kFallbackWidth;
  const uint32_t height = has_size ? current->height : kFallbackHeight;

  const auto granted = v4l2::set_capture_format(*node, choice->fourcc, width, height);
  if (!granted) return std::unexpected(camera_error_of(granted.error()));
  if (granted->fourcc != choice->fourcc) return std::unexpected(DeviceError::Unsupported);
  if (granted->width == 0 || granted->height == 0) {
    return std::unexpected(DeviceError::BackendFailure);
  }
  uint64_t stride = granted->bytes_per_line;
  if (stride == 0) {
    stride = uint64_t{granted->width} * (choice->format == PixelFormat::Yuyv ? 2 : 1);
  }

  auto camera = std::make_unique<OpenCamera>(OpenCamera{
      .node = std::move(*node),
      .stream = std::nullopt,
      .layout = {choice->format, granted->width, granted->height, stride},
  });
  auto stream = v4l2::MmapStream::set_up(camera->node);
  if (!stream) return std::unexpected(DeviceError::BackendFailure);
  camera->stream.emplace(std::move(*stream));
  return camera;
}

// Dequeues, repacks and queues pictures until the stop flag is set or a
// dequeue fails with anything but a time-out. A failure that is not part
// of a stop (an unplugged device answers ENODEV, or poll reports an error
// or a hang-up) is recorded in the queue for the poller.
void capture_pictures(OpenCamera& camera, const CameraThreadContext& context) {
  int64_t counter = 0;
  while (!context.stop->load()) {
    auto filled = camera.stream->next(kDequeueTimeout);
    if (!filled) {
      if (filled.error().end == v4l2::DequeueEnd::TimedOut) continue;
      if (!context.stop->load()) context.queue->end_with(DeviceError::BackendFailure);
      return;
    }
    std::optional<SharedBytes> packed = repack_picture(camera.layout, *filled);
    if (!packed) continue;  // skipped or dropped: no frame, the counter stays
    context.queue->push(VideoFrame{
        .pts = counter,
        .duration = 1,
        .data = std::move(*packed),
        .width = camera.layout.width,
        .height = camera.layout.height,
        .pixel_format = static_cast<uint8_t>(camera.layout.format),
    });
    if (counter < std::numeric_limits<int64_t>::max()) ++counter;
  }
}

}  // namespace

std::optional<CameraFormatChoice> choose_camera_format(const std::vector<uint32_t>& offered) {
  for (const CameraFormatChoice& choice : kCameraFormats) {
    for (uint32_t fourcc : offered) {
      if (fourcc == choice.fourcc) return choice;
    }
  }
  return std::nullopt;
}

DeviceError camera_error_of(v4l2::Errno error) {
  switch (error) {
    case ENOENT:
      return DeviceError::InvalidConfig;
    case EACCES:
    case EPERM:
      return DeviceError::PermissionDenied;
    default:
      return DeviceError::BackendFailure;
  }
}

void run_camera_thread(CameraThreadContext context) {
  auto camera = open_camera_device(context);
  if (!camera) {
    context.ready.send(std::unexpected(camera.error()));
    return;
  }
  const OpenCamera& open = **camera;
  context.ready.send(StreamInfo::video(Codec::RawVideo, 0, context.time_base, open.layout.width,
                                       open.layout.height));
  capture_pictures(**camera, context);
}

}  // namespace vantorel

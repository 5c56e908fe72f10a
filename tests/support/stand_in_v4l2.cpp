/*
 * Emulates a V4L2 capture driver inside the test process. Listing, node open and close, the
 * capture ioctls, mmap, munmap and poll are all answered from a StandInCameraSetup, which can
 * inject errors or EINTR per call kind, grant other formats, sizes and buffer counts, damage or
 * shorten pictures, and unplug the device. Nodes are eventfds, and buffers are memfds that the
 * driver maps once and each client mmap maps again, so what fill writes is what the client reads.
 * One mutex guards all state, and changed_ wakes pollers and wait_for_handled.
 */
#include "support/stand_in_v4l2.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capi/device/camera_open.h"

namespace vantorel::test {

// One capture buffer. memfd holds the memory, view is null when length is 0, offset is the fake
// mmap offset QUERYBUF reports, and queued is true while the buffer's index sits in queued_.
struct StandInV4l2::Buffer {
  int memfd = -1;
  uint8_t* view = nullptr;  // the driver's own mapping
  std::size_t length = 0;
  uint32_t offset = 0;
  bool queued = false;
};

namespace {

constexpr uint32_t kPage = 4096;

// Rounds up to whole pages: 5000 becomes 8192, and 4096 stays 4096.
uint64_t page_up(uint64_t n) { return (n + kPage - 1) / kPage * kPage; }

// Bytes per row with no padding: YUYV holds 2 bytes per pixel, and NV12 and YU12 hold one luma
// byte per pixel.
uint32_t natural_stride(uint32_t fourcc, uint32_t width) {
  return fourcc == kFourccYuyv ? width * 2 : width;
}

// Where each plane of a picture lies in memory, and its rows.
struct PlanePlace {
  uint64_t offset;
  uint32_t row_length;
  uint32_t rows;
  uint32_t stride;
};

// Any fourcc other than YUYV and NV12 is laid out as YU12: for 640 x 480 at stride 640, U starts
// at 307200 and V at 307200 + 320 * 240 = 384000, each with stride 320.
std::vector<PlanePlace> planes_of(const StandInLayout& layout) {
  const uint32_t w = layout.width;
  const uint32_t h = layout.height;
  const uint32_t s = layout.stride;
  const uint64_t luma = uint64_t{s} * h;
  if (layout.fourcc == kFourccYuyv) return {{0, 2 * w, h, s}};
  if (layout.fourcc == kFourccNv12) return {{0, w, h, s}, {luma, w, h / 2, s}};
  return {{0, w, h, s},
          {luma, w / 2, h / 2, s / 2},
          {luma + uint64_t{s / 2} * (h / 2), w / 2, h / 2, s / 2}};
}

// Matches planes_of: 640 x 480 NV12 or YU12 at stride 640 needs 307200 + 153600 = 460800 bytes.
uint64_t image_size_of(const StandInLayout& layout) {
  const uint64_t s = layout.stride;
  const uint64_t h = layout.height;
  if (layout.fourcc == kFourccYuyv) return s * h;
  if (layout.fourcc == kFourccNv12) return s * h + s * (h / 2);
  return s * h + 2 * (s / 2) * (h / 2);
}

bool capture_type(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

}  // namespace

// Wraps modulo 256: sequence 1, plane 0, row 2, column 3 gives 29 + 26 + 21 = 76.
uint8_t stand_in_pattern_byte(uint64_t sequence, int plane, uint32_t row, uint32_t column) {
  return static_cast<uint8_t>(sequence * 29 + static_cast<uint64_t>(plane) * 71 + row * 13 +
                              column * 7);
}

// The bytes fill writes for picture `sequence`, packed at natural stride with no padding; formats
// other than YUYV and NV12 are packed as YU12.
std::vector<uint8_t> stand_in_packed_picture(uint64_t sequence, PixelFormat format, uint32_t width,
                                             uint32_t height) {
  const uint32_t fourcc = format == PixelFormat::Yuyv   ? kFourccYuyv
                          : format == PixelFormat::Nv12 ? kFourccNv12
                                                        : kFourccYu12;
  const StandInLayout layout{fourcc, width, height, natural_stride(fourcc, width), 0};
  std::vector<uint8_t> packed;
  int plane = 0;
  for (const PlanePlace& place : planes_of(layout)) {
    for (uint32_t row = 0; row < place.rows; ++row) {
      for (uint32_t column = 0; column < place.row_length; ++column) {
        packed.push_back(stand_in_pattern_byte(sequence, plane, row, column));
      }
    }
    ++plane;
  }
  return packed;
}

// Opens a capture through the C API entry with the default config for the given time base, passing
// this driver's platform so the capture works against it.
uint32_t open_stand_in_camera(StandInV4l2& driver, vantorel_camera_capture** out,
                              uint64_t time_base_num, uint32_t time_base_den) {
  const vantorel_camera_capture_config config =
      vantorel_camera_capture_config_default(0, time_base_num, time_base_den);
  return capi::open_camera_capture(&config, out, driver.platform());
}

// platform() calls shared_from_this, which needs the object to be owned by a shared_ptr; hence the
// private constructor and this factory.
std::shared_ptr<StandInV4l2> StandInV4l2::create(StandInCameraSetup setup) {
  return std::shared_ptr<StandInV4l2>(new StandInV4l2(std::move(setup)));
}

StandInV4l2::StandInV4l2(StandInCameraSetup setup) : setup_(std::move(setup)) {
  interruptions_left_ = setup_.interruptions;
}

StandInV4l2::~StandInV4l2() {
  // Client mappings not yet unmapped go first, then the driver's buffers, then the node
  // descriptors.
  for (const auto& [address, length] : mappings_) ::munmap(address, length);
  free_buffers();
  for (const auto& [fd, path] : nodes_) ::close(fd);
}

v4l2::V4l2Platform StandInV4l2::platform() {
  return v4l2::V4l2Platform{.access = shared_from_this(), .device_directory = kDirectory};
}

// Every call is logged, but an interrupted one returns EINTR before it is counted, so it does not
// advance the failure schedule. With after 1, a failure marked once fails only the second counted
// attempt; without once, every attempt from the second on fails.
std::optional<int> StandInV4l2::injected(V4l2Call call) {
  calls_.push_back(call);
  if (auto left = interruptions_left_.find(call);
      left != interruptions_left_.end() && left->second > 0) {
    --left->second;
    return EINTR;
  }
  const uint64_t attempt = counts_[call]++;
  const auto failure = setup_.failures.find(call);
  if (failure == setup_.failures.end()) return std::nullopt;
  const CallFailure& f = failure->second;
  if (attempt == f.after || (!f.once && attempt > f.after)) return f.error;
  return std::nullopt;
}

v4l2::SysResult<std::vector<std::string>> StandInV4l2::list_video_entries(
    const std::string& directory) {
  std::lock_guard lock(mutex_);
  if (auto error = injected(V4l2Call::List)) return std::unexpected(*error);
  if (directory != kDirectory) return std::unexpected(ENOENT);
  std::vector<std::string> names;
  for (const StandInNode& node : setup_.nodes) {
    if (node.name.starts_with("video")) names.push_back(node.name);
  }
  return names;
}

v4l2::SysResult<int> StandInV4l2::open_node(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto error = injected(V4l2Call::Open)) return std::unexpected(*error);
  const auto node = std::find_if(setup_.nodes.begin(), setup_.nodes.end(), [&](const auto& n) {
    return path == std::string(kDirectory) + "/" + n.name;
  });
  if (node == setup_.nodes.end()) return std::unexpected(ENOENT);
  if (node->open_error != 0) return std::unexpected(node->open_error);
  // An eventfd stands in for the node, so each open gets a real, distinct descriptor that can be
  // closed.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  nodes_[fd] = path;
  return fd;
}

void StandInV4l2::close_node(int fd) {
  std::lock_guard lock(mutex_);
  calls_.push_back(V4l2Call::Close);
  ++counts_[V4l2Call::Close];
  // An unknown descriptor finds nothing to erase, so a second close of the same fd is reported,
  // not closed again.
  if (nodes_.erase(fd) == 0) {
    violations_.push_back("close of an unknown descriptor");
    return;
  }
  ::close(fd);
  // Closing while streaming is misuse unless the device was unplugged; streaming stops either way.
  if (streaming_) {
    if (!unplugged_) violations_.push_back("node closed while streaming");
    stream_off();
  }
  // The last close frees the buffers; client mappings stay valid until munmap, because mapped
  // memfd pages outlive the descriptor.
  if (nodes_.empty()) free_buffers();
}

v4l2::SysResult<void> StandInV4l2::ioctl(int fd, unsigned long request, void* argument) {
  std::unique_lock lock(mutex_);
  auto answer = control(fd, request, argument);
  // The mutex is released before the wakeup, so woken pollers can take it at once; every ioctl
  // wakes them, even one that failed.
  lock.unlock();
  changed_.notify_all();
  return answer;
}

v4l2::SysResult<void> StandInV4l2::control(int fd, unsigned long request, void* argument) {
  const std::map<unsigned long, V4l2Call> kinds = {
      {VIDIOC_QUERYCAP, V4l2Call::Querycap}, {VIDIOC_ENUM_FMT, V4l2Call::EnumFmt},
      {VIDIOC_G_FMT, V4l2Call::GetFmt},      {VIDIOC_S_FMT, V4l2Call::SetFmt},
      {VIDIOC_REQBUFS, V4l2Call::Reqbufs},   {VIDIOC_QUERYBUF, V4l2Call::Querybuf},
      {VIDIOC_QBUF, V4l2Call::Qbuf},         {VIDIOC_DQBUF, V4l2Call::Dqbuf},
      {VIDIOC_STREAMON, V4l2Call::Streamon}, {VIDIOC_STREAMOFF, V4l2Call::Streamoff},
  };
  const auto kind = kinds.find(request);
  if (kind == kinds.end()) return std::unexpected(ENOTTY);
  if (!nodes_.contains(fd)) {
    violations_.push_back("ioctl on an unknown descriptor");
    return std::unexpected(EBADF);
  }
  // Once unplugged, every known ioctl is logged and fails with ENODEV without consuming injected
  // failures.
  if (unplugged_) {
    calls_.push_back(kind->second);
    ++counts_[kind->second];
    return std::unexpected(ENODEV);
  }
  if (auto error = injected(kind->second)) return std::unexpected(*error);

  switch (kind->second) {
    case V4l2Call::Querycap: {
      const std::string& path = nodes_[fd];
      const auto node = std::find_if(setup_.nodes.begin(), setup_.nodes.end(), [&](const auto& n) {
        return path == std::string(kDirectory) + "/" + n.name;
      });
      auto* capability = static_cast<v4l2_capability*>(argument);
      *capability = v4l2_capability{};
      std::strcpy(reinterpret_cast<char*>(capability->driver), "stand-in");
      std::strcpy(reinterpret_cast<char*>(capability->card), "Stand-in camera");
      capability->capabilities = node->capabilities;
      capability->device_caps = node->device_caps;
      return {};
    }
    case V4l2Call::EnumFmt: {
      auto* description = static_cast<v4l2_fmtdesc*>(argument);
      if (!capture_type(description->type)) return std::unexpected(EINVAL);
      const uint32_t index = description->index;
      // Past the list, endless_formats answers made-up fourccs that grow with the index, so the
      // caller must bound its own enumeration.
      if (!setup_.endless_formats && index >= setup_.formats.size()) {
        return std::unexpected(EINVAL);
      }
      const uint32_t fourcc =
          index < setup_.formats.size() ? setup_.formats[index] : 0x30303030 + index;
      *description = v4l2_fmtdesc{};
      description->index = index;
      description->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      description->pixelformat = fourcc;
      return {};
    }
    // Reports the configured current size and first format, not what S_FMT last set.
    case V4l2Call::GetFmt: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (!capture_type(format->type)) return std::unexpected(EINVAL);
      format->fmt.pix = v4l2_pix_format{};
      format->fmt.pix.width = setup_.current_width;
      format->fmt.pix.height = setup_.current_height;
      format->fmt.pix.pixelformat = setup_.formats.empty() ? 0 : setup_.formats[0];
      return {};
    }
    case V4l2Call::SetFmt: {
      auto* format = static_cast<v4l2_format*>(argument);
      if (!capture_type(format->type)) return std::unexpected(EINVAL);
      // The format is fixed while buffers exist; REQBUFS with count 0 frees them.
      if (!buffers_.empty()) return std::unexpected(EBUSY);
      last_set_format_ = *format;
      v4l2_pix_format& pix = format->fmt.pix;
      StandInLayout layout;
      // Granted values from the setup override the request, as a driver adjusts a format it cannot
      // give.
      layout.fourcc = setup_.granted_fourcc.value_or(pix.pixelformat);
      layout.width = setup_.granted_width.value_or(pix.width);
      layout.height = setup_.granted_height.value_or(pix.height);
      const uint32_t answered_stride =
          setup_.bytes_per_line.value_or(natural_stride(layout.fourcc, layout.width));
      // A setup answer of 0 goes back to the caller as bytesperline 0, while the layout uses the
      // natural stride: for NV12 640 wide the caller sees 0 and fill uses stride 640.
      layout.stride =
          answered_stride != 0 ? answered_stride : natural_stride(layout.fourcc, layout.width);
      layout.image_size =
          static_cast<uint32_t>(std::min<uint64_t>(image_size_of(layout), UINT32_MAX));
      pix = v4l2_pix_format{};
      pix.width = layout.width;
      pix.height = layout.height;
      pix.pixelformat = layout.fourcc;
      pix.field = V4L2_FIELD_NONE;
      pix.bytesperline = answered_stride;
      pix.sizeimage = layout.image_size;
      pix.colorspace = V4L2_COLORSPACE_SRGB;
      layout_ = layout;
      return {};
    }
    case V4l2Call::Reqbufs: {
      auto* request = static_cast<v4l2_requestbuffers*>(argument);
      if (!capture_type(request->type) || request->memory != V4L2_MEMORY_MMAP) {
        return std::unexpected(EINVAL);
      }
      if (streaming_) return std::unexpected(EBUSY);
      // Only the first request is kept, as sent, before count is rewritten.
      if (!first_request_) first_request_ = *request;
      if (request->count == 0) {
        free_buffers();
        return {};
      }
      // A second allocation needs a count-0 request in between, and any allocation needs S_FMT
      // first.
      if (!buffers_.empty()) return std::unexpected(EBUSY);
      if (!layout_) return std::unexpected(EINVAL);
      const uint32_t count = setup_.granted_buffers.value_or(request->count);
      // buffer_length can make buffers shorter or longer than the image; fill stops at a short
      // buffer's end.
      const std::size_t length = setup_.buffer_length.value_or(layout_->image_size);
      uint64_t offset = 0;
      for (uint32_t i = 0; i < count; ++i) {
        auto buffer = std::make_unique<Buffer>();
        buffer->memfd = ::memfd_create("stand-in-v4l2", MFD_CLOEXEC);
        if (buffer->memfd < 0 || ::ftruncate(buffer->memfd, static_cast<off_t>(length)) != 0) {
          return std::unexpected(ENOMEM);
        }
        buffer->length = length;
        buffer->offset = static_cast<uint32_t>(offset);
        if (length > 0) {
          void* view =
              ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->memfd, 0);
          if (view == MAP_FAILED) return std::unexpected(ENOMEM);
          buffer->view = static_cast<uint8_t*>(view);
        }
        // Offsets step by whole pages and by at least one page, so zero-length buffers still get
        // distinct offsets; 460800-byte buffers sit at 0, 462848 and 925696.
        offset += page_up(std::max<std::size_t>(length, 1));
        buffers_.push_back(std::move(buffer));
      }
      request->count = count;
      return {};
    }
    case V4l2Call::Querybuf: {
      auto* asked = static_cast<v4l2_buffer*>(argument);
      if (!capture_type(asked->type) || asked->index >= buffers_.size()) {
        return std::unexpected(EINVAL);
      }
      const Buffer& buffer = *buffers_[asked->index];
      const uint32_t index = asked->index;
      *asked = v4l2_buffer{};
      asked->index = index;
      asked->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      asked->memory = V4L2_MEMORY_MMAP;
      asked->length = static_cast<uint32_t>(buffer.length);
      asked->m.offset = buffer.offset;
      return {};
    }
    case V4l2Call::Qbuf: {
      auto* asked = static_cast<v4l2_buffer*>(argument);
      if (!capture_type(asked->type) || asked->memory != V4L2_MEMORY_MMAP ||
          asked->index >= buffers_.size()) {
        violations_.push_back("QBUF with a bad type, memory or index");
        return std::unexpected(EINVAL);
      }
      Buffer& buffer = *buffers_[asked->index];
      // A buffer may be queued only once until it is dequeued; queued_ keeps queue order, and
      // DQBUF takes the oldest.
      if (buffer.queued) {
        violations_.push_back("QBUF of a buffer already queued");
        return std::unexpected(EINVAL);
      }
      buffer.queued = true;
      queued_.push_back(asked->index);
      return {};
    }
    case V4l2Call::Dqbuf: {
      auto* asked = static_cast<v4l2_buffer*>(argument);
      if (!capture_type(asked->type) || asked->memory != V4L2_MEMORY_MMAP) {
        return std::unexpected(EINVAL);
      }
      if (!streaming_) return std::unexpected(EINVAL);
      const auto now = std::chrono::steady_clock::now();
      // Dequeuing never blocks: until picture_ready holds, the answer is EAGAIN.
      if (!picture_ready(now)) return std::unexpected(EAGAIN);
      const uint32_t index = queued_.front();
      queued_.erase(queued_.begin());
      Buffer& buffer = *buffers_[index];
      buffer.queued = false;
      // Nothing here resets dequeued_, so sequences keep rising across STREAMOFF and new buffers.
      const uint64_t sequence = dequeued_++;
      fill(buffer, sequence);
      *asked = v4l2_buffer{};
      asked->index = index;
      asked->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      asked->memory = V4L2_MEMORY_MMAP;
      asked->field = V4L2_FIELD_NONE;
      asked->sequence = static_cast<uint32_t>(sequence);
      asked->length = static_cast<uint32_t>(buffer.length);
      asked->m.offset = buffer.offset;
      // bytes_used, when set, decides bytesused from the sequence and full image size, for short
      // or empty pictures.
      asked->bytesused = setup_.bytes_used ? setup_.bytes_used(sequence, layout_->image_size)
                                           : layout_->image_size;
      asked->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
      if (setup_.damaged && setup_.damaged(sequence)) asked->flags |= V4L2_BUF_FLAG_ERROR;
      // The next picture falls due one interval after this dequeue, so pictures do not pile up
      // while the reader is slow.
      next_picture_ = now + setup_.frame_interval;
      return {};
    }
    case V4l2Call::Streamon: {
      const int* type = static_cast<const int*>(argument);
      if (!capture_type(static_cast<uint32_t>(*type)) || buffers_.empty()) {
        return std::unexpected(EINVAL);
      }
      streaming_ = true;
      // The first picture falls due one frame interval after STREAMON.
      next_picture_ = std::chrono::steady_clock::now() + setup_.frame_interval;
      return {};
    }
    case V4l2Call::Streamoff: {
      const int* type = static_cast<const int*>(argument);
      if (!capture_type(static_cast<uint32_t>(*type))) return std::unexpected(EINVAL);
      stream_off();
      return {};
    }
    default:
      return std::unexpected(ENOTTY);
  }
}

void StandInV4l2::stream_off() {
  streaming_ = false;
  // Buffers stay allocated and return to the dequeued state; clients must QBUF them again.
  for (uint32_t index : queued_) buffers_[index]->queued = false;
  queued_.clear();
}

void StandInV4l2::free_buffers() {
  for (const auto& buffer : buffers_) {
    // Only the driver's own views are unmapped; client mappings in mappings_ are left to munmap or
    // to the destructor.
    if (buffer->view != nullptr) ::munmap(buffer->view, buffer->length);
    if (buffer->memfd >= 0) ::close(buffer->memfd);
  }
  buffers_.clear();
  queued_.clear();
}

// frame_limit counts every dequeue since creation, so allow_frames sets a total, not a number of
// further pictures.
bool StandInV4l2::picture_ready(std::chrono::steady_clock::time_point now) const {
  const bool within_limit = !setup_.frame_limit || dequeued_ < *setup_.frame_limit;
  return streaming_ && !queued_.empty() && within_limit && now >= next_picture_;
}

void StandInV4l2::fill(Buffer& buffer, uint64_t sequence) {
  if (buffer.view == nullptr) return;
  // Bytes the pattern does not cover, such as row padding and the space past the image, keep this
  // marker value.
  std::memset(buffer.view, 0xEE, buffer.length);  // padding and beyond
  int plane = 0;
  for (const PlanePlace& place : planes_of(*layout_)) {
    for (uint32_t row = 0; row < place.rows; ++row) {
      const uint64_t start = place.offset + uint64_t{row} * place.stride;
      for (uint32_t column = 0; column < place.row_length; ++column) {
        // A buffer shorter than the image ends the fill at its last byte.
        if (start + column >= buffer.length) return;
        buffer.view[start + column] = stand_in_pattern_byte(sequence, plane, row, column);
      }
    }
    ++plane;
  }
}

v4l2::SysResult<void*> StandInV4l2::mmap(int fd, std::size_t length, off_t offset) {
  std::lock_guard lock(mutex_);
  if (auto error = injected(V4l2Call::Mmap)) return std::unexpected(*error);
  if (!nodes_.contains(fd)) return std::unexpected(EBADF);
  for (const auto& buffer : buffers_) {
    // Buffers are found by the offset QUERYBUF reported, and the memfd is mapped from its start
    // whatever that offset is.
    if (buffer->offset != static_cast<uint64_t>(offset)) continue;
    // Lengths up to the page-rounded buffer size are accepted; 0 or anything larger is EINVAL.
    if (length == 0 || length > page_up(buffer->length)) return std::unexpected(EINVAL);
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, buffer->memfd, 0);
    if (address == MAP_FAILED) return std::unexpected(errno);
    // Recorded so munmap can demand the same address and length, and so mapped_buffers counts it.
    mappings_[address] = length;
    return address;
  }
  return std::unexpected(EINVAL);
}

void StandInV4l2::munmap(void* address, std::size_t length) {
  std::lock_guard lock(mutex_);
  calls_.push_back(V4l2Call::Munmap);
  ++counts_[V4l2Call::Munmap];
  const auto mapping = mappings_.find(address);
  // A mismatched length counts as never mapped, and nothing is unmapped.
  if (mapping == mappings_.end() || mapping->second != length) {
    violations_.push_back("munmap of something never mapped");
    return;
  }
  ::munmap(address, length);
  mappings_.erase(mapping);
}

v4l2::SysResult<short> StandInV4l2::poll(int fd, short events, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (auto error = injected(V4l2Call::Poll)) return std::unexpected(*error);
  if (!nodes_.contains(fd)) return std::unexpected(EBADF);
  // Setting handled_ to dequeued_ marks every picture dequeued before this poll as dealt with;
  // wait_for_handled waits on it.
  poll_timeouts_.push_back(timeout);
  handled_ = dequeued_;
  changed_.notify_all();
  // After unplug_after dequeues the device stays unplugged: polls report POLLERR | POLLHUP and
  // ioctls report ENODEV.
  if (setup_.unplug_after && dequeued_ >= *setup_.unplug_after) unplugged_ = true;
  if (unplugged_) return static_cast<short>(POLLERR | POLLHUP);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!streaming_) return short{POLLERR};
    // Only the readable bits the caller asked for are answered.
    if (picture_ready(now)) return static_cast<short>(events & (POLLIN | POLLRDNORM));
    if (now >= deadline) return short{0};
    // With a buffer queued and the limit not reached, the wait ends when the next picture falls
    // due; otherwise it lasts until an ioctl, poll or allow_frames notifies, or until the
    // deadline.
    const bool waiting_on_clock =
        !queued_.empty() && (!setup_.frame_limit || dequeued_ < *setup_.frame_limit);
    changed_.wait_until(lock, waiting_on_clock ? std::min(deadline, next_picture_) : deadline);
  }
}

// Changes the total dequeue limit while a capture runs; the wakeup lets a poll waiting on the old
// limit see the new one.
void StandInV4l2::allow_frames(uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    setup_.frame_limit = limit;
  }
  changed_.notify_all();
}

// True once some poll came after at least count dequeues, within limit.
bool StandInV4l2::wait_for_handled(uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return handled_ >= count; });
}

std::vector<V4l2Call> StandInV4l2::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

uint64_t StandInV4l2::count_of(V4l2Call call) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

uint64_t StandInV4l2::dequeued() const {
  std::lock_guard lock(mutex_);
  return dequeued_;
}

int StandInV4l2::open_nodes() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(nodes_.size());
}

int StandInV4l2::mapped_buffers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(mappings_.size());
}

bool StandInV4l2::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

bool StandInV4l2::unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

std::optional<StandInLayout> StandInV4l2::layout() const {
  std::lock_guard lock(mutex_);
  return layout_;
}

std::optional<v4l2_format> StandInV4l2::last_set_format() const {
  std::lock_guard lock(mutex_);
  return last_set_format_;
}

std::optional<v4l2_requestbuffers> StandInV4l2::first_request() const {
  std::lock_guard lock(mutex_);
  return first_request_;
}

std::vector<std::chrono::milliseconds> StandInV4l2::poll_timeouts() const {
  std::lock_guard lock(mutex_);
  return poll_timeouts_;
}

std::vector<std::string> StandInV4l2::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

}  // namespace vantorel::test

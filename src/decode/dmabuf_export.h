// Handing a decoded surface out without a copy: the surface is exported as
// DRM PRIME descriptors and described by a DmaBufDescriptor inside a
// VideoFrame (external kind 7). The descriptors stay with the exporter (the
// ExportedFrame, then the decoder's ExportedFdTable); the frame only names
// them.
#pragma once

#include <va/va.h>

#include <expected>
#include <utility>

#include "decode/exported_fd_table.h"
#include "decode/video_decode_error.h"
#include "device/frame.h"
#include "va/va_display.h"

namespace vantorel {

// One export: its descriptor pair and a frame holding the description
// (pts, duration, size and pixel format are left for the caller). Closes
// the pair when it goes, unless take_fds() has taken it.
class ExportedFrame {
 public:
  ExportedFrame(ExportedFdPair fds, VideoFrame frame) : fds_(fds), frame_(std::move(frame)) {}
  ExportedFrame(ExportedFrame&& other) noexcept
      : fds_(std::exchange(other.fds_, ExportedFdPair{})), frame_(std::move(other.frame_)) {}
  ExportedFrame& operator=(ExportedFrame&& other) noexcept;
  ~ExportedFrame() { fds_.close(); }

  const ExportedFdPair& fds() const { return fds_; }
  VideoFrame& frame() { return frame_; }
  // Hands the pair over (to the ExportedFdTable); this export then closes
  // nothing.
  ExportedFdPair take_fds() { return std::exchange(fds_, ExportedFdPair{}); }

 private:
  ExportedFdPair fds_;
  VideoFrame frame_;
};

// vaExportSurfaceHandle with DRM PRIME 2, read-only and composed layers.
// The export must have 1 or 2 objects with non-negative descriptors,
// exactly 1 layer of 1 or 2 planes, and planes that name those objects;
// anything else closes every descriptor the driver handed out and answers
// a back-end failure, as does a failing export.
std::expected<ExportedFrame, VideoDecodeError> export_surface_dmabuf(const va::VaDisplay& display,
                                                                     VASurfaceID surface);

}  // namespace vantorel

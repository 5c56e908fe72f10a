// An owned description of one NV12 picture in DMA-BUF memory, the form in
// which a decoder can lend a picture to an encoder without copying it.
//
// The descriptor owns itself, not the descriptors it names: those belong to
// whoever exported them (the decoder keeps them until the picture's slot is
// released), so releasing a DmaBufDescriptor closes nothing.
#pragma once

#include <cstdint>

namespace vantorel {

struct DmaBufPlane {
  uint32_t offset = 0;
  uint32_t pitch = 0;
  uint8_t object_index = 0;
};

struct DmaBufDescriptor {
  // A file descriptor d is stored as d + 1; a filled descriptor never has 0
  // in the first word. 0 in the second means the picture has one object.
  uint64_t fd_plus_one = 0;
  uint64_t second_fd_plus_one = 0;
  uint64_t modifier = 0;  // DRM format modifier of the first object
  DmaBufPlane planes[2];  // the second all 0 for a one-plane picture
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t plane_count = 0;  // 1 or 2
};

}  // namespace vantorel

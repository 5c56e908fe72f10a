// VaApi: every libva call the decoders and encoders make, behind one
// interface. Production code calls the libva implementation (LibvaApi); tests
// put a stand-in driver of their own behind it. Each method has the libva
// function's parameters and result, in libva's own types, so a stand-in sees
// exactly what a driver would.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <string>

namespace vantorel::va {

class VaApi {
 public:
  virtual ~VaApi() = default;

  // libva-drm: a display on an open DRM render-node descriptor (null when
  // the descriptor is not a DRM device or no driver loads).
  virtual VADisplay get_display_drm(int fd) = 0;
  // Message callbacks; a null callback silences libva's own printing.
  virtual void set_error_callback(VADisplay dpy, VAMessageCallback callback, void* context) = 0;
  virtual void set_info_callback(VADisplay dpy, VAMessageCallback callback, void* context) = 0;
  virtual VAStatus initialize(VADisplay dpy, int* major, int* minor) = 0;
  virtual VAStatus terminate(VADisplay dpy) = 0;

  // Capability queries.
  virtual int max_num_profiles(VADisplay dpy) = 0;
  virtual int max_num_entrypoints(VADisplay dpy) = 0;
  virtual int max_num_config_attributes(VADisplay dpy) = 0;
  virtual int max_num_image_formats(VADisplay dpy) = 0;
  virtual VAStatus query_config_profiles(VADisplay dpy, VAProfile* profiles, int* count) = 0;
  virtual VAStatus query_config_entrypoints(VADisplay dpy, VAProfile profile,
                                            VAEntrypoint* entrypoints, int* count) = 0;
  virtual VAStatus get_config_attributes(VADisplay dpy, VAProfile profile,
                                         VAEntrypoint entrypoint, VAConfigAttrib* attributes,
                                         int count) = 0;
  virtual VAStatus query_image_formats(VADisplay dpy, VAImageFormat* formats, int* count) = 0;

  // Configs, surfaces and contexts.
  virtual VAStatus create_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                 VAConfigAttrib* attributes, int count, VAConfigID* config) = 0;
  virtual VAStatus destroy_config(VADisplay dpy, VAConfigID config) = 0;
  virtual VAStatus create_surfaces(VADisplay dpy, unsigned int format, unsigned int width,
                                   unsigned int height, VASurfaceID* surfaces,
                                   unsigned int count, VASurfaceAttrib* attributes,
                                   unsigned int attribute_count) = 0;
  virtual VAStatus destroy_surfaces(VADisplay dpy, VASurfaceID* surfaces, int count) = 0;
  virtual VAStatus create_context(VADisplay dpy, VAConfigID config, int width, int height,
                                  int flag, VASurfaceID* render_targets, int target_count,
                                  VAContextID* context) = 0;
  virtual VAStatus destroy_context(VADisplay dpy, VAContextID context) = 0;

  // Parameter, slice and coded buffers.
  virtual VAStatus create_buffer(VADisplay dpy, VAContextID context, VABufferType type,
                                 unsigned int size, unsigned int count, void* data,
                                 VABufferID* buffer) = 0;
  virtual VAStatus destroy_buffer(VADisplay dpy, VABufferID buffer) = 0;
  virtual VAStatus map_buffer(VADisplay dpy, VABufferID buffer, void** data) = 0;
  virtual VAStatus unmap_buffer(VADisplay dpy, VABufferID buffer) = 0;

  // One picture's decode or encode.
  virtual VAStatus begin_picture(VADisplay dpy, VAContextID context, VASurfaceID target) = 0;
  virtual VAStatus render_picture(VADisplay dpy, VAContextID context, VABufferID* buffers,
                                  int count) = 0;
  virtual VAStatus end_picture(VADisplay dpy, VAContextID context) = 0;
  virtual VAStatus sync_surface(VADisplay dpy, VASurfaceID surface) = 0;

  // Images: reading a surface back and writing into one.
  virtual VAStatus create_image(VADisplay dpy, VAImageFormat* format, int width, int height,
                                VAImage* image) = 0;
  virtual VAStatus destroy_image(VADisplay dpy, VAImageID image) = 0;
  virtual VAStatus get_image(VADisplay dpy, VASurfaceID surface, int x, int y,
                             unsigned int width, unsigned int height, VAImageID image) = 0;
  virtual VAStatus put_image(VADisplay dpy, VASurfaceID surface, VAImageID image, int src_x,
                             int src_y, unsigned int src_width, unsigned int src_height,
                             int dest_x, int dest_y, unsigned int dest_width,
                             unsigned int dest_height) = 0;

  // DMA-BUF export of a surface (mem_type and flags as libva defines them;
  // descriptor points at a VADRMPRIMESurfaceDescriptor for PRIME 2).
  virtual VAStatus export_surface_handle(VADisplay dpy, VASurfaceID surface, uint32_t mem_type,
                                         uint32_t flags, void* descriptor) = 0;
};

// Where a decoder or encoder finds its display: the VA calls and the
// directory holding the DRM render nodes ("renderD128" ...). The C exports
// always use default_va_platform(); tests pass a stand-in driver and a
// directory of their own.
struct VaPlatform {
  VaApi* api = nullptr;
  std::string render_node_dir;
};

// The libva implementation over "/dev/dri".
VaPlatform default_va_platform();

}  // namespace vantorel::va

// LibvaApi: VaApi forwarding each call to libva and libva-drm.
#include <va/va.h>
#include <va/va_drm.h>

#include "va/va_api.h"

namespace vantorel::va {
namespace {

// Holds no state: every method passes its arguments unchanged to the matching libva function and
// returns that function's result, so status codes and output parameters mean what libva says they
// mean.
class LibvaApi final : public VaApi {
 public:
  // The descriptor stays the caller's; VaDisplay keeps it open beside the display and closes it
  // only after terminate.
  VADisplay get_display_drm(int fd) override { return vaGetDisplayDRM(fd); }
  // Callbacks are set per display; open_va_display sets both to null before calling initialize.
  void set_error_callback(VADisplay dpy, VAMessageCallback callback, void* context) override {
    vaSetErrorCallback(dpy, callback, context);
  }
  void set_info_callback(VADisplay dpy, VAMessageCallback callback, void* context) override {
    vaSetInfoCallback(dpy, callback, context);
  }
  // On success major and minor receive the VA-API version the display supports.
  VAStatus initialize(VADisplay dpy, int* major, int* minor) override {
    return vaInitialize(dpy, major, minor);
  }
  // VaDisplay::reset calls this before it closes the render-node descriptor.
  VAStatus terminate(VADisplay dpy) override { return vaTerminate(dpy); }

  // These bounds size the arrays the query calls fill; query_list in va_objects.cpp allocates
  // exactly this many entries and refuses a larger reported count.
  int max_num_profiles(VADisplay dpy) override { return vaMaxNumProfiles(dpy); }
  int max_num_entrypoints(VADisplay dpy) override { return vaMaxNumEntrypoints(dpy); }
  int max_num_config_attributes(VADisplay dpy) override {
    return vaMaxNumConfigAttributes(dpy);
  }
  int max_num_image_formats(VADisplay dpy) override { return vaMaxNumImageFormats(dpy); }
  // On success count receives how many entries the driver wrote.
  VAStatus query_config_profiles(VADisplay dpy, VAProfile* profiles, int* count) override {
    return vaQueryConfigProfiles(dpy, profiles, count);
  }
  VAStatus query_config_entrypoints(VADisplay dpy, VAProfile profile, VAEntrypoint* entrypoints,
                                    int* count) override {
    return vaQueryConfigEntrypoints(dpy, profile, entrypoints, count);
  }
  // Fills in the value of each attribute entry by its type; a type the driver does not know comes
  // back as VA_ATTRIB_NOT_SUPPORTED.
  VAStatus get_config_attributes(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                 VAConfigAttrib* attributes, int count) override {
    return vaGetConfigAttributes(dpy, profile, entrypoint, attributes, count);
  }
  VAStatus query_image_formats(VADisplay dpy, VAImageFormat* formats, int* count) override {
    return vaQueryImageFormats(dpy, formats, count);
  }

  // The attributes pointer is non-const because libva's signature is; create_config in
  // va_objects.cpp hands in a copy.
  VAStatus create_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                         VAConfigAttrib* attributes, int count, VAConfigID* config) override {
    return vaCreateConfig(dpy, profile, entrypoint, attributes, count, config);
  }
  VAStatus destroy_config(VADisplay dpy, VAConfigID config) override {
    return vaDestroyConfig(dpy, config);
  }
  // Writes count new surface ids into surfaces; create_surface asks for one at a time.
  VAStatus create_surfaces(VADisplay dpy, unsigned int format, unsigned int width,
                           unsigned int height, VASurfaceID* surfaces, unsigned int count,
                           VASurfaceAttrib* attributes, unsigned int attribute_count) override {
    return vaCreateSurfaces(dpy, format, width, height, surfaces, count, attributes,
                            attribute_count);
  }
  // Takes an array of ids; SurfaceTraits passes one id by address with a count of 1.
  VAStatus destroy_surfaces(VADisplay dpy, VASurfaceID* surfaces, int count) override {
    return vaDestroySurfaces(dpy, surfaces, count);
  }
  // The contexts made in va_objects.cpp pass VA_PROGRESSIVE as the flag.
  VAStatus create_context(VADisplay dpy, VAConfigID config, int width, int height, int flag,
                          VASurfaceID* render_targets, int target_count,
                          VAContextID* context) override {
    return vaCreateContext(dpy, config, width, height, flag, render_targets, target_count,
                           context);
  }
  VAStatus destroy_context(VADisplay dpy, VAContextID context) override {
    return vaDestroyContext(dpy, context);
  }

  // With non-null data libva fills the new buffer from it: size bytes for each of count elements.
  VAStatus create_buffer(VADisplay dpy, VAContextID context, VABufferType type,
                         unsigned int size, unsigned int count, void* data,
                         VABufferID* buffer) override {
    return vaCreateBuffer(dpy, context, type, size, count, data, buffer);
  }
  VAStatus destroy_buffer(VADisplay dpy, VABufferID buffer) override {
    return vaDestroyBuffer(dpy, buffer);
  }
  // On success data points at the buffer's memory until unmap_buffer; VaMapping pairs the two
  // calls.
  VAStatus map_buffer(VADisplay dpy, VABufferID buffer, void** data) override {
    return vaMapBuffer(dpy, buffer, data);
  }
  VAStatus unmap_buffer(VADisplay dpy, VABufferID buffer) override {
    return vaUnmapBuffer(dpy, buffer);
  }

  // One picture is begin_picture, then any number of render_picture calls, then end_picture;
  // sync_surface waits until the surface's work has finished.
  VAStatus begin_picture(VADisplay dpy, VAContextID context, VASurfaceID target) override {
    return vaBeginPicture(dpy, context, target);
  }
  VAStatus render_picture(VADisplay dpy, VAContextID context, VABufferID* buffers,
                          int count) override {
    return vaRenderPicture(dpy, context, buffers, count);
  }
  VAStatus end_picture(VADisplay dpy, VAContextID context) override {
    return vaEndPicture(dpy, context);
  }
  VAStatus sync_surface(VADisplay dpy, VASurfaceID surface) override {
    return vaSyncSurface(dpy, surface);
  }

  // The driver fills the whole VAImage record, including buf, the buffer that map_buffer maps to
  // reach the pixels.
  VAStatus create_image(VADisplay dpy, VAImageFormat* format, int width, int height,
                        VAImage* image) override {
    return vaCreateImage(dpy, format, width, height, image);
  }
  VAStatus destroy_image(VADisplay dpy, VAImageID image) override {
    return vaDestroyImage(dpy, image);
  }
  // Copies a surface region into the image; put_image copies from an image into a surface.
  VAStatus get_image(VADisplay dpy, VASurfaceID surface, int x, int y, unsigned int width,
                     unsigned int height, VAImageID image) override {
    return vaGetImage(dpy, surface, x, y, width, height, image);
  }
  VAStatus put_image(VADisplay dpy, VASurfaceID surface, VAImageID image, int src_x, int src_y,
                     unsigned int src_width, unsigned int src_height, int dest_x, int dest_y,
                     unsigned int dest_width, unsigned int dest_height) override {
    return vaPutImage(dpy, surface, image, src_x, src_y, src_width, src_height, dest_x, dest_y,
                      dest_width, dest_height);
  }

  VAStatus export_surface_handle(VADisplay dpy, VASurfaceID surface, uint32_t mem_type,
                                 uint32_t flags, void* descriptor) override {
    return vaExportSurfaceHandle(dpy, surface, mem_type, flags, descriptor);
  }
};

}  // namespace

// The static is built on the first call and lives until exit, so the pointer in every returned
// VaPlatform stays valid.
VaPlatform default_va_platform() {
  // One stateless instance serves every display in the process.
  static LibvaApi api;
  // The render-node directory Linux exposes DRM devices in; open_va_display appends "/renderD" and
  // a number.
  return VaPlatform{&api, "/dev/dri"};
}

}  // namespace vantorel::va

// Owners of the VA objects a decoder or encoder makes: config, context,
// surface, buffer, image, and a buffer mapping. Each holds a share of the
// display it was made on, so the display outlives it, and destroys its
// object when it goes. Owners move and do not copy; a moved-from or
// default owner holds nothing. The order in which a codec's objects go is
// fixed by VaResources (va_resources.h).
//
// The create functions answer the owner or the failing VAStatus.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "va/va_display.h"

namespace vantorel::va {

// Holds one VA object id of a display; `Traits::destroy(display, id)`
// releases it.
template <class Id, class Traits>
class VaObject {
 public:
  VaObject() = default;
  VaObject(VaDisplay display, Id id) : display_(std::move(display)), id_(id) {}
  VaObject(VaObject&& other) noexcept
      : display_(std::move(other.display_)), id_(std::exchange(other.id_, Traits::kNone)) {}
  VaObject& operator=(VaObject&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = std::move(other.display_);
      id_ = std::exchange(other.id_, Traits::kNone);
    }
    return *this;
  }
  ~VaObject() { reset(); }

  explicit operator bool() const { return static_cast<bool>(display_); }
  Id id() const { return id_; }
  const VaDisplay& display() const { return display_; }

  // Destroys the object, then drops the display share.
  void reset() noexcept {
    if (display_) Traits::destroy(display_, id_);
    id_ = Traits::kNone;
    display_.reset();
  }

 private:
  VaDisplay display_;
  Id id_ = Traits::kNone;
};

struct ConfigTraits {
  static constexpr VAConfigID kNone = VA_INVALID_ID;
  static void destroy(const VaDisplay& d, VAConfigID id) { d.api().destroy_config(d.get(), id); }
};
struct ContextTraits {
  static constexpr VAContextID kNone = VA_INVALID_ID;
  static void destroy(const VaDisplay& d, VAContextID id) { d.api().destroy_context(d.get(), id); }
};
struct SurfaceTraits {
  static constexpr VASurfaceID kNone = VA_INVALID_SURFACE;
  static void destroy(const VaDisplay& d, VASurfaceID id) {
    d.api().destroy_surfaces(d.get(), &id, 1);
  }
};
struct BufferTraits {
  static constexpr VABufferID kNone = VA_INVALID_ID;
  static void destroy(const VaDisplay& d, VABufferID id) { d.api().destroy_buffer(d.get(), id); }
};

using VaConfig = VaObject<VAConfigID, ConfigTraits>;
using VaContext = VaObject<VAContextID, ContextTraits>;
using VaBuffer = VaObject<VABufferID, BufferTraits>;

// One surface and the size it was made with.
class VaSurface : public VaObject<VASurfaceID, SurfaceTraits> {
 public:
  VaSurface() = default;
  VaSurface(VaDisplay display, VASurfaceID id, uint32_t width, uint32_t height)
      : VaObject(std::move(display), id), width_(width), height_(height) {}
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// A VA image: the VAImage record the driver filled (id, format, buffer,
// size, pitches, offsets). Destroying it also frees its buffer.
class VaImage {
 public:
  VaImage() = default;
  VaImage(VaDisplay display, const VAImage& image) : display_(std::move(display)), image_(image) {}
  VaImage(VaImage&& other) noexcept : display_(std::move(other.display_)), image_(other.image_) {}
  VaImage& operator=(VaImage&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = std::move(other.display_);
      image_ = other.image_;
    }
    return *this;
  }
  ~VaImage() { reset(); }

  explicit operator bool() const { return static_cast<bool>(display_); }
  const VAImage& get() const { return image_; }
  const VaDisplay& display() const { return display_; }
  void reset() noexcept {
    if (display_) display_.api().destroy_image(display_.get(), image_.image_id);
    display_.reset();
  }

 private:
  VaDisplay display_;
  VAImage image_{};
};

// A mapped buffer (a parameter or coded buffer, or an image's buffer):
// unmapped when it goes.
class VaMapping {
 public:
  VaMapping() = default;
  VaMapping(VaMapping&& other) noexcept
      : display_(std::move(other.display_)),
        buffer_(other.buffer_),
        data_(std::exchange(other.data_, nullptr)) {}
  VaMapping& operator=(VaMapping&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = std::move(other.display_);
      buffer_ = other.buffer_;
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  ~VaMapping() { reset(); }

  // Maps `buffer` of `display`.
  static std::expected<VaMapping, VAStatus> map(const VaDisplay& display, VABufferID buffer);

  void* data() const { return data_; }
  // Unmaps now; the answer of vaUnmapBuffer (success when nothing is mapped).
  VAStatus unmap() noexcept;
  void reset() noexcept { unmap(); }

 private:
  VaDisplay display_;
  VABufferID buffer_ = VA_INVALID_ID;
  void* data_ = nullptr;
};

// The NV12 fourcc of surfaces, images and DRM layers.
inline constexpr uint32_t kNv12Fourcc = VA_FOURCC_NV12;

// What a surface is made for: the decoders' surfaces carry only the pixel
// format attribute, the encoders' also the encoder usage hint.
enum class SurfaceUse : uint8_t { Decode, Encode };

std::expected<VaConfig, VAStatus> create_config(const VaDisplay& display, VAProfile profile,
                                                VAEntrypoint entrypoint,
                                                std::span<const VAConfigAttrib> attributes);

// One surface of YUV 4:2:0 render-target format with the NV12 pixel-format
// attribute (and the encoder usage hint for SurfaceUse::Encode).
std::expected<VaSurface, VAStatus> create_nv12_surface(const VaDisplay& display, uint32_t width,
                                                       uint32_t height, SurfaceUse use);

// One surface made with the given attributes (a DRM PRIME import, say).
std::expected<VaSurface, VAStatus> create_surface(const VaDisplay& display, unsigned int rt_format,
                                                  uint32_t width, uint32_t height,
                                                  std::span<VASurfaceAttrib> attributes);

// A context on `config` rendering into `targets`, progressive.
std::expected<VaContext, VAStatus> create_context(const VaDisplay& display, const VaConfig& config,
                                                  uint32_t width, uint32_t height,
                                                  std::span<const VaSurface> targets);

// A buffer of `count` elements of `size` bytes, filled from `data` when it
// is not null.
std::expected<VaBuffer, VAStatus> create_buffer(const VaDisplay& display, VAContextID context,
                                                VABufferType type, unsigned int size,
                                                unsigned int count, const void* data);

std::expected<VaImage, VAStatus> create_image(const VaDisplay& display, VAImageFormat format,
                                              uint32_t width, uint32_t height);

// Capability queries. The lists are as long as the driver reports, never
// longer than its vaMaxNum* bound.
std::expected<std::vector<VAProfile>, VAStatus> query_profiles(const VaDisplay& display);
std::expected<std::vector<VAEntrypoint>, VAStatus> query_entrypoints(const VaDisplay& display,
                                                                     VAProfile profile);
// The value of one config attribute (VA_ATTRIB_NOT_SUPPORTED when the
// driver does not know it).
std::expected<uint32_t, VAStatus> get_config_attribute(const VaDisplay& display, VAProfile profile,
                                                       VAEntrypoint entrypoint,
                                                       VAConfigAttribType type);
// The display's image format with `fourcc`, or nothing when it offers none.
std::expected<std::optional<VAImageFormat>, VAStatus> find_image_format(const VaDisplay& display,
                                                                        uint32_t fourcc);

}  // namespace vantorel::va

// VaResources: the VA objects of one decoder or encoder stream (a display
// share, the config, the surfaces and the context) and the one place that
// fixes the order in which they go: the reverse of the order they were
// made in — the context, the surfaces (last first), the config, and the
// display share last. Every codec holds its objects here, so no codec can
// destroy a surface after its display has been terminated.
#pragma once

#include <va/va.h>

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "va/va_display.h"
#include "va/va_objects.h"

namespace vantorel::va {

struct VaResources {
  VaResources() = default;
  VaResources(VaResources&&) noexcept = default;
  VaResources& operator=(VaResources&& other) noexcept;
  ~VaResources() { reset(); }

  // Releases everything in reverse order of creation.
  void reset() noexcept;

  VaDisplay display;
  VaConfig config;
  // One entry per surface; an entry is empty while a codec has taken its
  // surface out (a picture being decoded into it, say).
  std::vector<VaSurface> surfaces;
  VaContext context;
};

// What create_va_resources makes: a config for `profile` and `entrypoint`
// with `config_attributes`, `surface_count` NV12 surfaces of `width` x
// `height` for `use`, and a progressive context of that size over all of
// them.
struct VaResourcesRequest {
  VAProfile profile = VAProfileNone;
  VAEntrypoint entrypoint = VAEntrypointVLD;
  std::span<const VAConfigAttrib> config_attributes;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t surface_count = 0;
  SurfaceUse use = SurfaceUse::Decode;
};

// Makes the objects in the order config, surfaces (one call each), context.
// A failing call answers its status; what was made before it is released
// in reverse order.
std::expected<VaResources, VAStatus> create_va_resources(const VaDisplay& display,
                                                         const VaResourcesRequest& request);

// The decoders' config attribute: render-target format YUV 4:2:0.
inline constexpr VAConfigAttrib kYuv420RenderTarget{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420};

}  // namespace vantorel::va

/*
 * Builds and tears down one stream's VA objects. create_va_resources fills a VaResources step by
 * step, and any early return destroys it, so its destructor's reset releases whatever was already
 * made. Move assignment and reset share that same reverse-order release.
 */
#include "va/va_resources.h"

#include <utility>

namespace vantorel::va {

VaResources& VaResources::operator=(VaResources&& other) noexcept {
  if (this != &other) {
    // Releases this object's own context, surfaces, config and display before taking over the
    // other's, so none of them is left unreleased.
    reset();
    display = std::move(other.display);
    config = std::move(other.config);
    surfaces = std::move(other.surfaces);
    context = std::move(other.context);
  }
  return *this;
}

void VaResources::reset() noexcept {
  context.reset();
  while (!surfaces.empty()) surfaces.pop_back();
  config.reset();
  display.reset();
}

std::expected<VaResources, VAStatus> create_va_resources(const VaDisplay& display,
                                                         const VaResourcesRequest& request) {
  VaResources resources;
  resources.display = display;
  auto config =
      create_config(display, request.profile, request.entrypoint, request.config_attributes);
  if (!config) return std::unexpected(config.error());
  resources.config = std::move(*config);
  resources.surfaces.reserve(request.surface_count);
  for (uint32_t i = 0; i < request.surface_count; ++i) {
    auto surface = create_nv12_surface(display, request.width, request.height, request.use);
    // Returning here destroys resources, whose destructor releases the surfaces made so far (last
    // first) and then the config.
    if (!surface) return std::unexpected(surface.error());
    resources.surfaces.push_back(std::move(*surface));
  }
  auto context =
      create_context(display, resources.config, request.width, request.height, resources.surfaces);
  if (!context) return std::unexpected(context.error());
  resources.context = std::move(*context);
  return resources;
}

}  // namespace vantorel::va

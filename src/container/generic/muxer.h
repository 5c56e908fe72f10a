// The generic muxer: a closed choice of output formats behind one handle.
// Each format's adapter knows whether it is still in setup (tracks being
// added) or writing (after begin). Only MP4 exists so far.
#pragma once

#include <variant>

#include "container/generic/mp4_muxer_adapter.h"

namespace vantorel {

using Muxer = std::variant<Mp4MuxerAdapter>;

}  // namespace vantorel

// The generic muxer: a closed choice of output formats behind one handle.
// Each format's adapter knows whether it is still in setup (tracks being
// added) or writing (after begin): fragmented MP4 or WebM.
#pragma once

#include <variant>

#include "container/generic/mp4_muxer_adapter.h"
#include "container/generic/webm_muxer_adapter.h"

namespace vantorel {

using Muxer = std::variant<Mp4MuxerAdapter, WebmMuxerAdapter>;

}  // namespace vantorel

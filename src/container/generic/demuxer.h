// The generic demuxer: a closed choice of formats behind one handle. The
// caller picks the format; there is no probing.
#pragma once

#include <variant>

#include "container/generic/mp4_demuxer_adapter.h"
#include "container/generic/webm_demuxer_adapter.h"

namespace vantorel {

using Demuxer = std::variant<Mp4DemuxerAdapter, WebmDemuxerAdapter>;

}  // namespace vantorel

// The FLV demuxer and muxer handles. The demuxer handle holds its demuxer in
// a std::variant, so the demuxer family's shared exports serve it unchanged.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/flv/flv_demuxer.h"
#include "container/flv/flv_muxer.h"

struct vantorel_flv_demuxer : vantorel::capi::Handle<std::variant<vantorel::FlvDemuxer>> {
  using Handle::Handle;
};

struct vantorel_flv_muxer : vantorel::capi::Handle<std::variant<vantorel::FlvMuxer>> {
  using Handle::Handle;
};

// The handles of the per-format demuxers and muxers that share exported
// functions across formats. A demuxer handle holds one of the elementary
// stream demuxers, so that one close, stream_count and stream_at serve them
// all; a muxer handle holds one of the muxers whose output is polled and
// whose flush has nothing to do, so that one flush and close serve them all.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/adts/adts_demuxer.h"
#include "container/adts/adts_muxer.h"

namespace vantorel::capi {

using ElementaryDemuxer = std::variant<AdtsDemuxer>;
using PolledMuxer = std::variant<AdtsMuxer>;

}  // namespace vantorel::capi

struct vantorel_adts_demuxer : vantorel::capi::Handle<vantorel::capi::ElementaryDemuxer> {
  using Handle::Handle;
};

struct vantorel_adts_muxer : vantorel::capi::Handle<vantorel::capi::PolledMuxer> {
  using Handle::Handle;
};

// The handle behind vantorel_ts_demuxer_*: a TsDemuxer and the poisoned mark.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/ts/ts_demuxer.h"

struct vantorel_ts_demuxer : vantorel::capi::Handle<std::variant<vantorel::TsDemuxer>> {
  using Handle::Handle;
};

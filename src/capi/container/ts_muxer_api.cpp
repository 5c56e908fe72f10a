// vantorel_ts_muxer_*: the MPEG-TS muxer's exports. Each write call builds
// its packets in one buffer and hands that buffer out as it is.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "capi/container/container_codes.h"
#include "capi/guarded_call.h"
#include "capi/records.h"
#include "common/malloc_buffer.h"
#include "container/ts/ts_muxer.h"
#include "vantorel/container.h"

using vantorel::MallocBuffer;
using vantorel::TsMuxer;
using vantorel::TsProgramStream;
using vantorel::capi::container_call;

struct vantorel_ts_muxer : vantorel::capi::Handle<std::variant<TsMuxer>> {
  using Handle::Handle;
};

static_assert(sizeof(vantorel_ts_stream) == 8);
static_assert(VANTOREL_TS_MAX_STREAMS == vantorel::kTsMaxStreams);

namespace {

// Room for one stream more than a PMT holds: a longer array is refused
// whatever its later entries say, so no more of the caller's entries than
// this are read, and the writer sees, and refuses, the one too many.
using ProgramStreams = std::array<TsProgramStream, vantorel::kTsMaxStreams + 1>;

// The caller's streams as writer entries (at most ProgramStreams' size of
// them); nothing when a stream's codec has no TS stream kind.
std::optional<std::pair<ProgramStreams, std::size_t>> program_streams(
    std::span<const vantorel_ts_stream> streams) {
  std::pair<ProgramStreams, std::size_t> entries{};
  const auto looked_at = streams.first(std::min(streams.size(), entries.first.size()));
  for (const auto& stream : looked_at) {
    const auto kind = vantorel::ts_kind_for_codec(vantorel::codec_from_c(stream.codec));
    if (!kind) return std::nullopt;
    entries.first[entries.second++] = {stream.pid, *kind};
  }
  return entries;
}

TsMuxer& muxer_of(std::variant<TsMuxer>& object) { return std::get<TsMuxer>(object); }

// The work of write_access_unit: the packets are built in one buffer that
// goes to the caller as it is; an unknown PID hands out nothing.
vantorel_container_status write_unit(TsMuxer& muxer, uint16_t pid, std::span<const uint8_t> payload,
                                     uint64_t pts, std::optional<uint64_t> dts, bool random_access,
                                     uint8_t** out_data, size_t* out_length) {
  MallocBuffer out;
  if (!muxer.write_access_unit(pid, payload, pts, dts, random_access, out)) {
    return VANTOREL_CONTAINER_NO_SUCH_TRACK;
  }
  vantorel::capi::buffer_hand_out(out.release(), out_data, out_length);
  return VANTOREL_CONTAINER_OK;
}

}  // namespace

extern "C" {

vantorel_ts_muxer* vantorel_ts_muxer_create(uint16_t program_number, uint16_t pmt_pid,
                                            const vantorel_ts_stream* streams, size_t count) {
  return vantorel::capi::guarded_create<vantorel_ts_muxer>(__func__, [&]() -> vantorel_ts_muxer* {
    if (streams == nullptr && count != 0) return nullptr;
    const std::span<const vantorel_ts_stream> given =
        count == 0 ? std::span<const vantorel_ts_stream>{}
                   : std::span<const vantorel_ts_stream>{streams, count};
    const auto entries = program_streams(given);
    if (!entries) return nullptr;
    auto muxer =
        TsMuxer::create(program_number, pmt_pid, std::span(entries->first).first(entries->second));
    if (!muxer) return nullptr;
    return new vantorel_ts_muxer(std::move(*muxer));
  });
}

vantorel_container_status vantorel_ts_muxer_write_pat_pmt(vantorel_ts_muxer* muxer, uint8_t** data,
                                                          size_t* length) {
  return container_call(__func__, muxer, data != nullptr && length != nullptr, true,
                        [&](std::variant<TsMuxer>& object) {
                          MallocBuffer out;
                          muxer_of(object).write_pat_pmt(out);
                          vantorel::capi::buffer_hand_out(out.release(), data, length);
                          return VANTOREL_CONTAINER_OK;
                        });
}

vantorel_container_status vantorel_ts_muxer_write_access_unit(
    vantorel_ts_muxer* muxer, uint16_t pid, const uint8_t* data, size_t length, uint64_t pts,
    bool has_dts, uint64_t dts, bool random_access, uint8_t** out_data, size_t* out_length) {
  const std::optional<uint64_t> stated_dts = has_dts ? std::optional(dts) : std::nullopt;
  return container_call(__func__, muxer, out_data != nullptr && out_length != nullptr,
                        vantorel::capi::data_ok(data, length), [&](std::variant<TsMuxer>& object) {
                          return write_unit(muxer_of(object), pid,
                                            vantorel::capi::caller_bytes(data, length), pts,
                                            stated_dts, random_access, out_data, out_length);
                        });
}

void vantorel_ts_muxer_close(vantorel_ts_muxer* muxer) {
  vantorel::capi::guarded_close(__func__, muxer);
}

}  // extern "C"

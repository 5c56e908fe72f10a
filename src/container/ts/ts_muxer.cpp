/*
 * Creates the program's TsWriter first and wraps it. A failed creation hands the writer's error
 * back unchanged and builds no muxer.
 */
#include "container/ts/ts_muxer.h"

namespace vantorel {

std::expected<TsMuxer, TsError> TsMuxer::create(uint16_t program_number, uint16_t pmt_pid,
                                                std::span<const TsProgramStream> streams) {
  auto writer = TsWriter::create(program_number, pmt_pid, streams);
  if (!writer) return std::unexpected(writer.error());
  return TsMuxer(*writer);
}

}  // namespace vantorel

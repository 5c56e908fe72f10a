#include "container/wav/wav_writer.h"

#include <algorithm>
#include <utility>

#include "common/byte_writer.h"
#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {
namespace {

constexpr uint32_t kMaxField = 0xFFFFFFFF;
// The RIFF size counts everything after its own field: "WAVE", the "fmt "
// chunk and the "data" chunk header (36 bytes), the samples and their pad.
constexpr uint32_t kRiffSizeOverData = 36;
constexpr uint32_t kFmtChunkSize = 16;

void fourcc(ByteWriter& w, const char (&id)[5]) {
  w.bytes({reinterpret_cast<const uint8_t*>(id), 4});
}

uint32_t data_size_field(uint64_t data_size) {
  return static_cast<uint32_t>(std::min<uint64_t>(data_size, kMaxField));
}

// A chunk of odd size is followed by one pad byte.
uint32_t pad_size(uint32_t data_field) { return data_field & 1; }

}  // namespace

void write_wav_header(const WavFormat& format, uint64_t data_size, MallocBuffer& out) {
  const uint32_t data_field = data_size_field(data_size);
  const auto block_align =
      static_cast<uint16_t>(wav_block_align(format.channels, format.bits_per_sample));
  ByteWriter w(out);
  fourcc(w, "RIFF");
  w.le32(saturating_add(saturating_add(data_field, kRiffSizeOverData), pad_size(data_field)));
  fourcc(w, "WAVE");
  fourcc(w, "fmt ");
  w.le32(kFmtChunkSize);
  w.le16(format.is_float ? kWavTagFloat : kWavTagPcm);
  w.le16(format.channels);
  w.le32(format.sample_rate);
  w.le32(format.sample_rate * uint32_t{block_align});  // kept in 32 bits, as the field is
  w.le16(block_align);
  w.le16(format.bits_per_sample);
  fourcc(w, "data");
  w.le32(data_field);
}

MallocBuffer WavWriter::finish() {
  MallocBuffer samples = std::move(samples_);
  const std::size_t data_size = samples.size();
  // The pad follows the data size field as written: it is odd also when a
  // data size beyond 32 bits is written as 0xFFFFFFFF.
  const bool pad = pad_size(data_size_field(data_size)) != 0;
  const auto total = checked_add(kWavHeaderSize + (pad ? 1 : 0), data_size);
  ensure(total.has_value(), "WAV file size overflows");

  MallocBuffer file;
  file.reserve_more(*total);
  write_wav_header(format_, data_size, file);
  file.append(samples.span());
  if (pad) file.append_byte(0);
  return file;
}

}  // namespace vantorel

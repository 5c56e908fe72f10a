/*
 * Buffers pushed bytes and parses one ADTS frame at a time from the front of the queue. The
 * payload is sliced out before the frame is consumed. The first malformed frame is recorded and
 * the buffer dropped; every later read_frame returns that error, and push_bytes ignores new input.
 */
#include "container/adts/adts_reader.h"

#include "common/aac_sampling.h"

namespace vantorel {

void AdtsReader::push_bytes(std::span<const uint8_t> bytes) {
  if (failure_) return;  // nothing after a bad frame will ever be read
  input_.push(bytes);
}

std::expected<std::optional<SharedBytes>, AdtsError> AdtsReader::read_frame() {
  if (failure_) return std::unexpected(*failure_);
  const std::span<const uint8_t> in = input_.data();
  // Seven bytes are needed before the sync word and protection bit can be checked.
  if (in.size() < kAdtsHeaderSize) return std::nullopt;

  const auto fail = [this](AdtsError error) -> std::unexpected<AdtsError> {
    failure_ = error;
    input_.clear();
    return std::unexpected(error);
  };
  // The sync word is twelve set bits: 0xFF, then a byte whose high nibble is 0xF.
  if (in[0] != 0xFF || in[1] < 0xF0) return fail({AdtsErrorKind::BadFrame});

  const bool protection_absent = in[1] & 0x01;
  // With protection_absent clear, a 2-byte CRC follows the header, making it 9 bytes. The CRC is
  // not checked; it is dropped along with the header.
  const std::size_t header_size = kAdtsHeaderSize + (protection_absent ? 0 : kAdtsCrcSize);
  if (in.size() < header_size) return std::nullopt;

  const std::size_t frame_length =
      std::size_t(in[3] & 0x03) << 11 | std::size_t(in[4]) << 3 | std::size_t(in[5]) >> 5;
  // The reader waits for the whole frame before comparing its length with the header size. A
  // length of 3 with 7 bytes present passes the wait and then fails as BadFrame.
  if (in.size() < frame_length) return std::nullopt;
  if (frame_length < header_size) return fail({AdtsErrorKind::BadFrame});

  const uint8_t sampling_index = (in[2] >> 2) & 0x0F;
  const auto rate = aac_sample_rate(sampling_index);
  // Indices without a sample rate stop the reader for good.
  if (!rate) return fail({AdtsErrorKind::BadSamplingIndex, sampling_index});

  header_ = AdtsFrameInfo{
      .sample_rate = *rate,
      .channel_config = uint8_t((in[2] & 0x01) << 2 | in[3] >> 6),
      .profile = uint8_t(in[2] >> 6),
  };
  // The slice must be taken before consume moves the queue's front past this frame.
  SharedBytes payload = input_.slice(header_size, frame_length - header_size);
  input_.consume(frame_length);
  return payload;
}

}  // namespace vantorel

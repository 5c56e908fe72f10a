// Protected tracks whose samples are AES-CTR encrypted ('cenc'): the track's
// defaults from 'tenc', the per-sample IVs and clear/protected ranges from
// 'senc', and the decryption of one sample from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "container/mp4/aes_ctr.h"

namespace vantorel {

struct TrackEncryption {
  std::array<uint8_t, 16> constant_iv{};
  uint8_t constant_iv_size = 0;  // 0, 8 or 16
  std::array<uint8_t, 16> default_kid{};
  bool is_protected = false;
  uint8_t per_sample_iv_size = 0;  // as stored
  uint32_t scheme = 0x63656E63;    // 'cenc'; the sample-entry parser sets it from the 'schm' box
  std::span<const uint8_t> constant_iv_bytes() const {
    return {constant_iv.data(), constant_iv_size};
  }
};

struct SampleEncryptionInfo {
  std::array<uint8_t, 16> iv{};
  uint8_t iv_size = 0;
  std::vector<SubsampleRange> subsamples;
};

// Reads a 'tenc' payload (the bytes after the box header):
//   [0] version, [1..3] flags, [4] reserved, [5] reserved or pattern,
//   [6] protected (nonzero), [7] per-sample IV size, [8..23] default KID,
//   and only for a protected track with per-sample IV size 0:
//   [24] constant IV size (8 or 16), [25..] the constant IV.
// Nothing for a payload shorter than 24 bytes or a missing or bad constant
// IV where one is needed; otherwise the bytes past the KID are not read.
std::optional<TrackEncryption> parse_tenc(std::span<const uint8_t> payload);

// Reads a 'senc' payload: [0] version, [1..3] flags, [4..7] sample count,
// then one record per sample: an IV of `per_sample_iv_size` bytes and, with
// flag 0x000002, a 16-bit range count and that many (16-bit clear, 32-bit
// protected) byte counts. Gives at most `max_records` records, stopping at
// the first record that does not fit (a record cut short is dropped). With
// no IV and no ranges the records carry nothing and there are
// min(sample count, max_records) of them. An IV size above 16, a payload
// shorter than 8 bytes or a count of 0 gives none.
std::vector<SampleEncryptionInfo> parse_senc(std::span<const uint8_t> payload,
                                             uint8_t per_sample_iv_size, std::size_t max_records);

// Decrypts one sample of a 'cenc' track in place. A record's 8- or 16-byte
// IV gives the counter, an empty one defers to the track's constant IV, and
// the record's ranges split the sample. Without a record the constant IV
// covers the whole sample, and a track without one leaves the sample as it
// is. Other schemes give UnsupportedScheme, a missing or unusable IV BadIv.
DecryptResult decrypt_sample(AesCtrDecryptor& decryptor, std::span<uint8_t> sample,
                             const TrackEncryption& track, const SampleEncryptionInfo* record);

}  // namespace vantorel

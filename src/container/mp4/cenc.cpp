/*
 * Reads a track's Common Encryption boxes and decrypts samples with them. parse_tenc gives the
 * track's defaults, with a constant IV only when the per-sample IV size is 0. parse_senc, given
 * that IV size, cuts a 'senc' payload into per-sample records through read_senc_record.
 * decrypt_sample takes one sample's IV from its record or from the track's constant IV and hands
 * the sample and its ranges to the decryptor.
 */
#include "container/mp4/cenc.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "container/mp4/box.h"

namespace vantorel {
namespace {

// The bytes before the optional constant IV: version and flags (4), two reserved bytes, the
// protected byte, the IV size byte and the 16-byte KID.
constexpr std::size_t kTencFixedSize = 24;
constexpr uint32_t kSencHasSubsamples = 0x000002;
constexpr std::size_t kSubsampleEntrySize = 6;  // u16 clear + u32 protected

// The track's constant IV, or nothing when its recorded size could not have
// come from parse_tenc.
std::span<const uint8_t> constant_iv_of(const TrackEncryption& track) {
  // parse_tenc stores only 0, 8 or 16, but a larger size would make constant_iv_bytes() span past
  // the 16-byte array.
  if (track.constant_iv_size > track.constant_iv.size()) return {};
  return track.constant_iv_bytes();
}

// One record at the reader's position, or nothing when it does not fit (the
// reader is then left part way into it).
std::optional<SampleEncryptionInfo> read_senc_record(ByteReader& reader, uint8_t iv_size,
                                                     bool has_subsamples) {
  SampleEncryptionInfo record;
  const auto iv = reader.bytes(iv_size);
  if (!iv) return std::nullopt;
  std::copy(iv->begin(), iv->end(), record.iv.begin());
  record.iv_size = iv_size;
  if (!has_subsamples) return record;

  const auto count = reader.be16();
  if (!count) return std::nullopt;
  // Each range takes 6 bytes, so a count of 3 needs 18 bytes.
  const auto entries = reader.bytes(std::size_t{*count} * kSubsampleEntrySize);
  if (!entries) return std::nullopt;
  record.subsamples.reserve(*count);
  for (std::size_t at = 0; at < entries->size(); at += kSubsampleEntrySize) {
    const uint8_t* entry = entries->data() + at;
    // Within an entry, the clear count is the first 2 bytes and the protected count is the 4 bytes
    // after them.
    record.subsamples.push_back(
        {.protected_bytes = load_be32(entry + 2), .clear_bytes = load_be16(entry)});
  }
  return record;
}

}  // namespace

std::optional<TrackEncryption> parse_tenc(std::span<const uint8_t> payload) {
  if (payload.size() < kTencFixedSize) return std::nullopt;
  TrackEncryption track;
  track.is_protected = payload[6] != 0;
  track.per_sample_iv_size = payload[7];
  std::copy_n(payload.begin() + 8, track.default_kid.size(), track.default_kid.begin());
  // An unprotected track, or one with per-sample IVs, has no constant IV, and the bytes after the
  // KID are left unread.
  if (!track.is_protected || track.per_sample_iv_size != 0) return track;

  ByteReader reader(payload.subspan(kTencFixedSize));
  const auto iv_size = reader.u8();
  if (!iv_size || (*iv_size != 8 && *iv_size != 16)) return std::nullopt;
  const auto iv = reader.bytes(*iv_size);
  if (!iv) return std::nullopt;
  std::copy(iv->begin(), iv->end(), track.constant_iv.begin());
  track.constant_iv_size = *iv_size;
  return track;
}

std::vector<SampleEncryptionInfo> parse_senc(std::span<const uint8_t> payload,
                                             uint8_t per_sample_iv_size, std::size_t max_records) {
  std::vector<SampleEncryptionInfo> records;
  ByteReader reader(payload);
  if (!reader.u8()) return records;  // version: every version reads the same
  const auto flags = reader.be24();
  const auto sample_count = reader.be32();
  if (!flags || !sample_count || *sample_count == 0) return records;
  // Record IVs live in a 16-byte array, so a larger IV could not be copied; no records are
  // returned.
  if (per_sample_iv_size > SampleEncryptionInfo{}.iv.size()) return records;

  const bool has_subsamples = (*flags & kSencHasSubsamples) != 0;
  const std::size_t wanted = std::min<std::size_t>(*sample_count, max_records);
  // With neither IVs nor ranges each record is empty, so no payload bytes are read.
  if (!has_subsamples && per_sample_iv_size == 0) {
    records.resize(wanted);
    return records;
  }

  // Every record takes at least this many bytes, so the payload bounds how
  // many there can be.
  const std::size_t smallest_record = per_sample_iv_size + (has_subsamples ? 2u : 0u);
  // The sample count comes from the file. Capping the reservation by what the payload can hold
  // keeps a false count from allocating memory. smallest_record is nonzero here: with 100 bytes
  // left, 8-byte IVs and ranges give at most 100/10 = 10 records.
  records.reserve(std::min(wanted, reader.remaining() / smallest_record));
  while (records.size() < wanted) {
    auto record = read_senc_record(reader, per_sample_iv_size, has_subsamples);
    if (!record) break;
    records.push_back(std::move(*record));
  }
  return records;
}

DecryptResult decrypt_sample(AesCtrDecryptor& decryptor, std::span<uint8_t> sample,
                             const TrackEncryption& track, const SampleEncryptionInfo* record) {
  if (track.scheme != fourcc("cenc")) return DecryptResult::UnsupportedScheme;

  if (record == nullptr) {
    const std::span<const uint8_t> constant_iv = constant_iv_of(track);
    // Without a record or a constant IV, the sample is returned untouched as Ok.
    if (constant_iv.empty()) return DecryptResult::Ok;
    const auto counter = counter_block_from_iv(constant_iv);
    if (!counter) return DecryptResult::BadIv;
    return decryptor.decrypt(*counter, sample, {});
  }

  std::optional<CounterBlock> counter;
  // An empty record IV falls back to the constant IV. A recorded size above 16 leaves counter
  // empty, which ends in BadIv.
  if (record->iv_size == 0) {
    counter = counter_block_from_iv(constant_iv_of(track));
  } else if (record->iv_size <= record->iv.size()) {
    counter = counter_block_from_iv(std::span(record->iv).first(record->iv_size));
  }
  if (!counter) return DecryptResult::BadIv;
  return decryptor.decrypt(*counter, sample, record->subsamples);
}

}  // namespace vantorel

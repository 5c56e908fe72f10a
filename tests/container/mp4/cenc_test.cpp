/*
 * Checks the CENC box parsers and decrypt_sample against payloads built byte by byte here.
 * parse_tenc reads a track's protection flag, per-sample IV size, key ID and optional constant IV.
 * parse_senc turns a sample encryption payload into per-sample IV and subsample records, capped by
 * the caller's sample count and by the bytes present. decrypt_sample combines a TrackEncryption,
 * an optional record and an AesCtrDecryptor. The fixture compares its output with a separate
 * AesCtrDecryptor run on the chosen IV and ranges.
 */
#include "container/mp4/cenc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "container/mp4/box.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 16> kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const std::array<uint8_t, 16> kKid = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                      0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

void put_be16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put_be32(Bytes& out, uint32_t v) {
  put_be16(out, uint16_t(v >> 16));
  put_be16(out, uint16_t(v));
}

// A 'tenc' payload: the 24 fixed bytes, then whatever `tail` holds.
Bytes tenc_payload(uint8_t is_protected, uint8_t iv_size, const Bytes& tail = {}) {
  // Six zero bytes, then the protected flag and per-sample IV size, then the 16-byte key ID: 24
  // bytes in all before the tail.
  Bytes out = {0, 0, 0, 0, 0, 0, is_protected, iv_size};
  out.insert(out.end(), kKid.begin(), kKid.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A version byte of 0, a 24-bit big-endian flags field, then the 32-bit sample count, for 8 bytes
// in all.
Bytes senc_header(uint32_t flags, uint32_t count) {
  Bytes out = {0};
  out.push_back(uint8_t(flags >> 16));
  put_be16(out, uint16_t(flags));
  put_be32(out, count);
  return out;
}

// A 16-bit entry count, then for each entry a 16-bit clear count and a 32-bit protected count, 6
// bytes per entry. The brace order is {protected, clear}, the reverse of the wire order.
void put_subsamples(Bytes& out, const std::vector<SubsampleRange>& ranges) {
  put_be16(out, uint16_t(ranges.size()));
  for (const SubsampleRange& r : ranges) {
    put_be16(out, r.clear_bytes);
    put_be32(out, r.protected_bytes);
  }
}

// Values count up from `first` and wrap past 0xFF.
Bytes iv_bytes(uint8_t first, std::size_t size) {
  Bytes iv(size);
  std::iota(iv.begin(), iv.end(), first);
  return iv;
}

// `count` must not exceed the vector's size.
Bytes without_last(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// Only the first iv_size bytes of the fixed-size array are meaningful.
Bytes iv_of(const SampleEncryptionInfo& record) {
  return Bytes(record.iv.begin(), record.iv.begin() + record.iv_size);
}

TEST(CencTenc, ReadsTheTrackDefaults) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<Bytes> constant_iv;  // nothing: no result at all
    bool is_protected;
    uint8_t per_sample_iv_size;
  };
  const Bytes iv8 = iv_bytes(0x10, 8);
  const Bytes iv16 = iv_bytes(0x20, 16);
  auto with = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A constant IV is read only when the per-sample IV size is 0. It follows the 24 fixed bytes as
  // a size byte and then the IV, and only sizes 8 and 16 with all their bytes present give a
  // result. Bytes after the fixed part are otherwise ignored, and any nonzero flag counts as
  // protected.
  const Case cases[] = {
      {"23 bytes", without_last(tenc_payload(1, 8), 1), std::nullopt},
      {"per-sample IV 8", tenc_payload(1, 8), Bytes{}, true, 8},
      {"per-sample IV 16, tail ignored", tenc_payload(1, 16, {0xFF, 0xFF}), Bytes{}, true, 16},
      {"not protected", tenc_payload(0, 0), Bytes{}, false, 0},
      {"nonzero means protected", tenc_payload(2, 8), Bytes{}, true, 8},
      {"constant IV 8", tenc_payload(1, 0, with({8}, iv8)), iv8, true, 0},
      {"constant IV 16", tenc_payload(1, 0, with({16}, iv16)), iv16, true, 0},
      {"constant IV size missing", tenc_payload(1, 0), std::nullopt},
      {"constant IV size 12", tenc_payload(1, 0, with({12}, iv_bytes(0, 12))), std::nullopt},
      {"constant IV size 0", tenc_payload(1, 0, {0}), std::nullopt},
      {"constant IV cut short", tenc_payload(1, 0, with({16}, iv8)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto track = parse_tenc(c.payload);
    ASSERT_EQ(track.has_value(), c.constant_iv.has_value());
    if (!track) continue;
    EXPECT_EQ(track->is_protected, c.is_protected);
    EXPECT_EQ(track->per_sample_iv_size, c.per_sample_iv_size);
    EXPECT_EQ(track->default_kid, kKid);
    EXPECT_EQ(Bytes(track->constant_iv_bytes().begin(), track->constant_iv_bytes().end()),
              *c.constant_iv);
    EXPECT_EQ(track->scheme, fourcc("cenc"));
  }
}

TEST(CencSenc, ReadsIvsAndSubsamples) {
  // Flag 0x2 adds a subsample table after each IV.
  Bytes payload = senc_header(0x000002, 2);
  const Bytes iv1 = iv_bytes(0x11, 8), iv2 = iv_bytes(0x21, 8);
  payload.insert(payload.end(), iv1.begin(), iv1.end());
  // {100, 5} goes on the wire as 5 clear and then 100 protected, which is how the parsed fields
  // below read it.
  put_subsamples(payload, {{100, 5}, {0x12345678, 0xFFFF}});
  payload.insert(payload.end(), iv2.begin(), iv2.end());
  put_subsamples(payload, {{7, 0}});

  // The arguments are the IV size to read and the most records to return; the header's count of 2
  // is below the cap of 10.
  const auto records = parse_senc(payload, 8, 10);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(iv_of(records[0]), iv1);
  ASSERT_EQ(records[0].subsamples.size(), 2u);
  EXPECT_EQ(records[0].subsamples[0].clear_bytes, 5);
  EXPECT_EQ(records[0].subsamples[0].protected_bytes, 100u);
  EXPECT_EQ(records[0].subsamples[1].clear_bytes, 0xFFFF);
  EXPECT_EQ(records[0].subsamples[1].protected_bytes, 0x12345678u);
  EXPECT_EQ(iv_of(records[1]), iv2);
  ASSERT_EQ(records[1].subsamples.size(), 1u);
  EXPECT_EQ(records[1].subsamples[0].protected_bytes, 7u);

  // The caller's sample count caps the records.
  EXPECT_EQ(parse_senc(payload, 8, 1).size(), 1u);
  EXPECT_TRUE(parse_senc(payload, 8, 0).empty());
}

TEST(CencSenc, StopsAtTheFirstRecordThatDoesNotFit) {
  struct Case {
    const char* name;
    std::size_t cut;  // bytes dropped from the end of the two-record payload
    std::size_t records;
  };
  // Two records of an 8-byte IV and two subsample entries: 8 + 2 + 12 each.
  const Case cases[] = {
      {"whole", 0, 2},
      {"inside the second record's entries", 3, 1},
      {"inside the second record's count", 13, 1},
      {"inside the second record's IV", 18, 1},
      {"second record gone", 22, 1},
      {"inside the first record's entries", 23, 0},
  };
  // After the 8-byte header each record takes 22 bytes. Cutting 3, 13 or 18 bytes leaves the
  // second record broken in its entries, its count or its IV. Cutting 23 reaches one byte into the
  // first record's last entry. In each case the partial record is dropped.
  Bytes full = senc_header(0x000002, 2);
  for (uint8_t n = 0; n < 2; ++n) {
    const Bytes iv = iv_bytes(uint8_t(0x10 * n), 8);
    full.insert(full.end(), iv.begin(), iv.end());
    put_subsamples(full, {{16, 1}, {32, 2}});
  }
  // 8 header bytes plus two 22-byte records.
  ASSERT_EQ(full.size(), 8u + 44u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = parse_senc(without_last(full, c.cut), 8, 100);
    ASSERT_EQ(records.size(), c.records);
    for (const auto& record : records) EXPECT_EQ(record.subsamples.size(), 2u);
  }
}

TEST(CencSenc, IvOnlyAndEmptyRecords) {
  // With flags 0 there is no subsample table, so each record is just a 16-byte IV, 48 bytes for
  // three.
  Bytes payload = senc_header(0, 3);
  for (uint8_t n = 0; n < 3; ++n) {
    const Bytes iv = iv_bytes(uint8_t(0x10 * n), 16);
    payload.insert(payload.end(), iv.begin(), iv.end());
  }
  const auto records = parse_senc(payload, 16, 3);
  ASSERT_EQ(records.size(), 3u);
  for (uint8_t n = 0; n < 3; ++n) {
    EXPECT_EQ(iv_of(records[n]), iv_bytes(uint8_t(0x10 * n), 16));
    EXPECT_TRUE(records[n].subsamples.empty());
  }
  // Read with a larger IV size, the last record no longer fits.
  EXPECT_EQ(parse_senc(without_last(payload, 1), 16, 3).size(), 2u);

  // No IV and no subsamples: one empty record per sample, up to the cap.
  const auto empty = parse_senc(senc_header(0, 5), 0, 3);
  ASSERT_EQ(empty.size(), 3u);
  for (const auto& record : empty) {
    EXPECT_EQ(record.iv_size, 0);
    EXPECT_TRUE(record.subsamples.empty());
  }
  // The record count is the smaller of the header count and the cap: 2 here, and 3 above, where
  // the header said 5.
  EXPECT_EQ(parse_senc(senc_header(0, 2), 0, 3).size(), 2u);
}

TEST(CencSenc, NothingFromUnusableHeaders) {
  const Bytes iv = iv_bytes(0, 17);
  Bytes with_iv = senc_header(0, 1);
  with_iv.insert(with_iv.end(), iv.begin(), iv.end());
  // A header one byte short, a count of 0 and an IV size of 17 each give nothing. With IV size 16
  // the same bytes give one record, and the extra byte is left over.
  EXPECT_TRUE(parse_senc(without_last(senc_header(0, 1), 1), 0, 5).empty());
  EXPECT_TRUE(parse_senc(senc_header(0, 0), 0, 5).empty());
  EXPECT_TRUE(parse_senc(with_iv, 17, 5).empty());
  EXPECT_EQ(parse_senc(with_iv, 16, 5).size(), 1u);
}

TEST(CencSenc, HugeSampleCountInATinyBoxStaysBounded) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t iv_size;
    Bytes body;
    std::size_t records;
  };
  const Case cases[] = {
      {"8-byte IVs", 0, 8, iv_bytes(1, 12), 1},
      {"subsample counts", 2, 0, {0, 0, 0, 0, 0, 0}, 3},
      {"IV and subsamples", 2, 8, iv_bytes(1, 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header claims UINT32_MAX samples and the cap is SIZE_MAX, so only the body bytes limit
    // the count. 12 bytes hold one 8-byte IV, 6 bytes hold three zero subsample counts, and 4
    // bytes cannot hold an 8-byte IV.
    Bytes payload = senc_header(c.flags, UINT32_MAX);
    payload.insert(payload.end(), c.body.begin(), c.body.end());
    const auto records = parse_senc(payload, c.iv_size, SIZE_MAX);
    EXPECT_EQ(records.size(), c.records);
    // A capacity no larger than the body shows that storage is not reserved from the claimed
    // count.
    EXPECT_LE(records.capacity(), c.body.size());
  }
  // Records that carry nothing are limited by the caller's sample count.
  EXPECT_EQ(parse_senc(senc_header(0, UINT32_MAX), 0, 4).size(), 4u);
}

class CencDecryptSample : public ::testing::Test {
 protected:
  void SetUp() override {
    decryptor_.set_key(kKey);
    // The 40 sample bytes count up from 0x30.
    std::iota(sample_.begin(), sample_.end(), uint8_t{0x30});
  }

  // What decrypting the sample directly with `counter` and `ranges` gives.
  Bytes expected(const Bytes& iv, const std::vector<SubsampleRange>& ranges) {
    Bytes out = sample_;
    // Decrypts with a separate AesCtrDecryptor, so the expected bytes do not come from
    // decrypt_sample. A failed expectation here means the case's IV itself is not 8 or 16 bytes.
    const auto counter = counter_block_from_iv(iv);
    EXPECT_TRUE(counter);
    AesCtrDecryptor reference;
    reference.set_key(kKey);
    EXPECT_EQ(reference.decrypt(*counter, out, ranges), DecryptResult::Ok);
    return out;
  }

  // Only is_protected and the constant IV are set, so the scheme keeps TrackEncryption's default.
  static TrackEncryption track_with_constant_iv(const Bytes& iv) {
    TrackEncryption track;
    track.is_protected = true;
    std::copy(iv.begin(), iv.end(), track.constant_iv.begin());
    track.constant_iv_size = uint8_t(iv.size());
    return track;
  }

  static SampleEncryptionInfo record_with(const Bytes& iv, std::vector<SubsampleRange> ranges) {
    SampleEncryptionInfo record;
    std::copy(iv.begin(), iv.end(), record.iv.begin());
    record.iv_size = uint8_t(iv.size());
    record.subsamples = std::move(ranges);
    return record;
  }

  AesCtrDecryptor decryptor_;
  Bytes sample_ = Bytes(40);
};

TEST_F(CencDecryptSample, UsesTheRecordOrTheConstantIv) {
  const Bytes iv8 = iv_bytes(0x80, 8), iv16 = iv_bytes(0x90, 16), constant = iv_bytes(0xA0, 16);
  const std::vector<SubsampleRange> ranges = {{10, 3}, {20, 5}};
  struct Case {
    const char* name;
    Bytes constant_iv;
    std::optional<SampleEncryptionInfo> record;
    Bytes counter_iv;
    std::vector<SubsampleRange> ranges;
  };
  const Case cases[] = {
      {"record IV 8", constant, record_with(iv8, ranges), iv8, ranges},
      {"record IV 16", {}, record_with(iv16, ranges), iv16, ranges},
      {"record without ranges", {}, record_with(iv16, {}), iv16, {}},
      {"empty record IV takes the constant IV", constant, record_with({}, ranges), constant,
       ranges},
      {"no record takes the constant IV", constant, std::nullopt, constant, {}},
      {"8-byte constant IV", iv8, std::nullopt, iv8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record's IV takes precedence over the constant IV. An empty record IV, or no record at
    // all, falls back to the constant IV. Without a record the whole sample is decrypted as one
    // protected run.
    const Bytes want = expected(c.counter_iv, c.ranges);
    const TrackEncryption track = track_with_constant_iv(c.constant_iv);
    Bytes sample = sample_;
    EXPECT_EQ(decrypt_sample(decryptor_, sample, track, c.record ? &*c.record : nullptr),
              DecryptResult::Ok);
    EXPECT_EQ(sample, want);
  }
}

TEST_F(CencDecryptSample, FailuresLeaveTheSampleAlone) {
  struct Case {
    const char* name;
    uint32_t scheme;
    Bytes constant_iv;
    std::optional<SampleEncryptionInfo> record;
    DecryptResult result;
  };
  const Bytes iv8 = iv_bytes(0x80, 8);
  // With neither a record nor a constant IV, the result is Ok and the sample is left as is. An
  // empty record IV with no constant IV is BadIv, and so is a 4-byte record IV even when a
  // constant IV exists. 40 protected plus 1 clear exceeds the 40-byte sample. Any scheme other
  // than cenc is unsupported, even with no record.
  const Case cases[] = {
      {"no record, no constant IV", fourcc("cenc"), {}, std::nullopt, DecryptResult::Ok},
      {"empty record IV, no constant IV",
       fourcc("cenc"),
       {},
       record_with({}, {}),
       DecryptResult::BadIv},
      {"record IV of 4 bytes", fourcc("cenc"), iv8, record_with(iv_bytes(1, 4), {}),
       DecryptResult::BadIv},
      {"range past the end",
       fourcc("cenc"),
       {},
       record_with(iv8, {{40, 1}}),
       DecryptResult::RangeOutOfBounds},
      {"cbcs", fourcc("cbcs"), iv8, record_with(iv8, {}), DecryptResult::UnsupportedScheme},
      {"cbcs without record", fourcc("cbcs"), iv8, std::nullopt, DecryptResult::UnsupportedScheme},
      {"cens", fourcc("cens"), {}, record_with(iv8, {}), DecryptResult::UnsupportedScheme},
      {"cbc1", fourcc("cbc1"), {}, record_with(iv8, {}), DecryptResult::UnsupportedScheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackEncryption track = track_with_constant_iv(c.constant_iv);
    track.scheme = c.scheme;
    Bytes sample = sample_;
    EXPECT_EQ(decrypt_sample(decryptor_, sample, track, c.record ? &*c.record : nullptr), c.result);
    // Every case, whether it succeeds or fails, must leave the sample byte for byte as it was.
    EXPECT_EQ(sample, sample_);
  }
}

TEST_F(CencDecryptSample, NothingToDecryptNeedsNoKey) {
  AesCtrDecryptor keyless;
  Bytes sample = sample_;
  // A default track with no record returns Ok without using the keyless decryptor, which throws
  // Fault when asked to decrypt.
  EXPECT_EQ(decrypt_sample(keyless, sample, TrackEncryption{}, nullptr), DecryptResult::Ok);
  EXPECT_EQ(sample, sample_);
}

}  // namespace
}  // namespace vantorel

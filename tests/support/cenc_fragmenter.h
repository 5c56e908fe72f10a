// Test-side MP4 tools: a small box walker, and a rewriter that turns a clear
// fragmented MP4 (as ffmpeg writes it with frag_keyframe+empty_moov) into a
// Common Encryption ('cenc', AES-128 CTR) protected copy. ffmpeg can decrypt
// such files but cannot write them fragmented, so the tests make their own.
#ifndef VANTOREL_TESTS_SUPPORT_CENC_FRAGMENTER_H
#define VANTOREL_TESTS_SUPPORT_CENC_FRAGMENTER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::test {

// One box as it sits in a byte run: where it starts, how long it is in all,
// and how long its header is (8 or 16 bytes).
struct BoxSpan {
  std::string type;
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t header_size = 0;

  std::size_t payload_offset() const { return offset + header_size; }
  std::size_t payload_size() const { return size - header_size; }
  std::size_t end() const { return offset + size; }
};

// The boxes lying back to back in bytes[begin, end). Fails on a box that
// does not fit.
std::expected<std::vector<BoxSpan>, std::string> boxes_in(std::span<const std::uint8_t> bytes,
                                                          std::size_t begin, std::size_t end);

// Follows a path of box types from the top level, for example
// {"moov", "trak", "mdia"}, taking the `nth` match at the last step and the
// first match at every other step. Besides plain containers it steps into
// stsd (whose entries follow an 8-byte count) and into sample entries (whose
// child boxes follow the entry's fixed fields).
std::expected<BoxSpan, std::string> find_box(std::span<const std::uint8_t> bytes,
                                             std::span<const std::string_view> path,
                                             std::size_t nth = 0);

// Every trak of the file's moov, in order.
std::expected<std::vector<BoxSpan>, std::string> trak_boxes(std::span<const std::uint8_t> bytes);

// The first sample entry of a trak's stsd.
std::expected<BoxSpan, std::string> sample_entry_of(std::span<const std::uint8_t> bytes,
                                                    const BoxSpan& trak);

// The child boxes of a sample entry (avcC, esds, sinf, ...), which follow the
// fixed fields of a visual or an audio entry.
std::expected<std::vector<BoxSpan>, std::string> sample_entry_children(
    std::span<const std::uint8_t> bytes, const BoxSpan& entry);

// The AudioSpecificConfig carried in an esds box's DecoderSpecificInfo.
std::expected<std::vector<std::uint8_t>, std::string> esds_decoder_config(
    std::span<const std::uint8_t> bytes, const BoxSpan& esds);

// The duration of every sample of a fragmented file as its trun, tfhd and
// trex boxes give it, by track_ID, in file order.
std::expected<std::map<std::uint32_t, std::vector<std::uint32_t>>, std::string>
fragment_sample_durations(std::span<const std::uint8_t> bytes);

struct CencOptions {
  std::array<std::uint8_t, 16> key{};
  std::array<std::uint8_t, 16> kid{};
  // 8 or 16.
  std::uint8_t iv_size = 8;
  // For H.264 and HEVC tracks: leave each NAL unit's length prefix and first
  // header byte clear and list subsamples in senc. Other tracks, and all
  // tracks when false, are encrypted whole.
  bool subsamples = true;
  // When set, every track_ID in the file (tkhd, trex, tfhd) becomes this
  // value; meant for single-track files.
  std::optional<std::uint32_t> track_id;
};

// Reads a clear fragmented MP4 and writes the protected copy: each sample
// entry becomes encv/enca with a sinf (frma, schm 'cenc' 1.0, schi/tenc), each
// sample is encrypted in place with AES-128 CTR under a per-sample IV, and an
// senc box is appended to each traf. Box sizes are rewritten, and trun data
// offsets (or explicit tfhd base offsets) are moved by the bytes inserted
// ahead of the sample data.
std::expected<std::vector<std::uint8_t>, std::string> protect_fragmented(
    std::span<const std::uint8_t> clear, const CencOptions& options);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_CENC_FRAGMENTER_H

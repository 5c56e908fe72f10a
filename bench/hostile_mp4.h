// Small MP4 files whose sample tables claim far more samples than the file
// holds, built from the tests' box builders: one AAC track whose stts, stsc
// and constant-size stsz (one entry each) claim `samples` samples of
// `sample_size` bytes in a single chunk, and an mdat that holds only the
// first few of them. A reader that builds its sample table from the claim
// pays for millions of samples that are not there; the packets the data
// holds are all that can be handed out.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/layout_movies.h"
#include "support/mp4_boxes.h"

namespace vantorel::bench {

struct HostileTable {
  uint32_t samples = 8'000'000;
  uint32_t sample_size = 16;
  uint32_t mdat_payload = 4096;
  // A ctts of one run and an edit list of one entry that leaves out the
  // first frame.
  bool ctts_and_edit_list = false;
  // An edit list of this many entries, each presenting the whole track
  // again (the mdat then holds every sample).
  uint32_t repeating_edits = 0;
};

namespace hostile_detail {

using test::Bytes;
using test::cat;
using test::u32s;

constexpr uint32_t kFrame = 1024;  // AAC samples per packet
constexpr uint32_t kRate = 48000;  // the media timescale, that of layout_detail::mp4a
constexpr uint32_t kMovieScale = 1000;

// All the samples in one chunk at CHUNK_OFFSET.
inline Bytes sample_table(const HostileTable& table, uint32_t chunk_offset) {
  using test::full_box;
  Bytes children = cat({full_box("stsd", 0, 0, cat({u32s({1}), test::layout_detail::mp4a()})),
                        full_box("stts", 0, 0, u32s({1, table.samples, kFrame}))});
  if (table.ctts_and_edit_list) {
    children = cat({children, full_box("ctts", 0, 0, u32s({1, table.samples, kFrame}))});
  }
  return test::box("stbl", cat({children, full_box("stsc", 0, 0, u32s({1, 1, table.samples, 1})),
                                full_box("stsz", 0, 0, u32s({table.sample_size, table.samples})),
                                full_box("stco", 0, 0, u32s({1, chunk_offset}))}));
}

inline Bytes moov(const HostileTable& table, uint32_t chunk_offset) {
  using namespace test::layout_detail;
  using test::box;
  const uint64_t media_duration = uint64_t(table.samples) * kFrame;
  const uint32_t duration = uint32_t(media_duration * kMovieScale / kRate);
  Bytes mdhd_body;  // version 1: 64-bit times and duration
  test::put64(mdhd_body, 0);
  test::put64(mdhd_body, 0);
  test::put32(mdhd_body, kRate);
  test::put64(mdhd_body, media_duration);
  test::put16(mdhd_body, 0x55C4);  // "und"
  test::put16(mdhd_body, 0);
  const Bytes mdia = box("mdia", cat({test::full_box("mdhd", 1, 0, mdhd_body), hdlr("soun"),
                                      minf(sample_table(table, chunk_offset), true)}));
  Bytes edit_list;
  if (table.ctts_and_edit_list) {
    // the whole movie, from the second frame on
    edit_list = edts({{duration, kFrame}});
  } else if (table.repeating_edits != 0) {
    edit_list = edts(std::vector<std::pair<uint32_t, uint32_t>>(table.repeating_edits, {duration, 0}));
  }
  return box("moov", cat({mvhd(kMovieScale, duration, 2),
                          box("trak", cat({tkhd(1, duration), edit_list, mdia}))}));
}

}  // namespace hostile_detail

// ftyp, moov, mdat.
inline test::Bytes hostile_mp4(const HostileTable& table) {
  return test::layout_detail::movie_file(
      [&](uint32_t chunk_offset) { return hostile_detail::moov(table, chunk_offset); },
      test::Bytes(table.mdat_payload, 0));
}

}  // namespace vantorel::bench

// Small MP4 files whose sample tables claim far more samples than the file
// holds, built from the tests' box builders: one AAC track whose stts, stsc
// and constant-size stsz (one entry each) claim `samples` samples of
// `sample_size` bytes in a single chunk, and an mdat that holds only the
// first few of them. A reader that builds its sample table from the claim
// pays for millions of samples that are not there; the packets the data
// holds are all that can be handed out.
#pragma once

#include <cstdint>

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
constexpr uint32_t kRate = 48000;  // the media timescale
constexpr uint32_t kMovieScale = 1000;

inline Bytes matrix() { return u32s({0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}); }

// Version 0, for a movie of DURATION in kMovieScale units: times,
// timescale, duration, rate 1.0, volume 1.0, reserved, matrix, pre_defined,
// next_track_ID.
inline Bytes mvhd(uint32_t duration) {
  return test::full_box("mvhd", 0, 0,
                        cat({u32s({0, 0, kMovieScale, duration, 0x00010000}), Bytes{1, 0},
                             Bytes(10, 0), matrix(), Bytes(24, 0), u32s({2})}));
}

// Version 0, enabled and in the movie: times, track_ID 1, duration, layer 0,
// alternate_group 1, volume 1.0, matrix, no picture size.
inline Bytes tkhd(uint32_t duration) {
  return test::full_box("tkhd", 0, 3,
                        cat({u32s({0, 0, 1, 0, duration, 0, 0}), Bytes{0, 0, 0, 1, 1, 0, 0, 0},
                             matrix(), u32s({0, 0})}));
}

// An mp4a sample entry for 48 kHz stereo AAC LC, with its esds.
inline Bytes mp4a() {
  const Bytes esds = test::full_box(
      "esds", 0, 0, Bytes{0x03, 25,   0,    1,    0,                       // ES_Descriptor, ES_ID 1
                          0x04, 17,   0x40, 0x15, 0,    0,    0,           // MPEG-4 audio stream
                          0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,  // 128 kbit/s
                          0x05, 2,    0x11, 0x90,                          // AudioSpecificConfig
                          0x06, 1,    0x02});                              // SLConfigDescriptor
  // reserved, data_reference_index 1, reserved, 2 channels, 16 bits, rate
  return test::box("mp4a", cat({Bytes(6, 0), Bytes{0, 1}, Bytes(8, 0),
                                Bytes{0, 2, 0, 16, 0, 0, 0, 0}, u32s({kRate << 16}), esds}));
}

inline Bytes sample_table(const HostileTable& table, uint32_t chunk_offset) {
  using test::full_box;
  Bytes children = cat({full_box("stsd", 0, 0, cat({u32s({1}), mp4a()})),
                        full_box("stts", 0, 0, u32s({1, table.samples, kFrame}))});
  if (table.ctts_and_edit_list) {
    children = cat({children, full_box("ctts", 0, 0, u32s({1, table.samples, kFrame}))});
  }
  return test::box("stbl", cat({children, full_box("stsc", 0, 0, u32s({1, 1, table.samples, 1})),
                                full_box("stsz", 0, 0, u32s({table.sample_size, table.samples})),
                                full_box("stco", 0, 0, u32s({1, chunk_offset}))}));
}

inline Bytes moov(const HostileTable& table, uint32_t chunk_offset) {
  using test::box;
  using test::full_box;
  const uint64_t media_duration = uint64_t(table.samples) * kFrame;
  const uint32_t duration = uint32_t(media_duration * kMovieScale / kRate);
  Bytes mdhd_body;  // version 1: 64-bit times and duration
  test::put64(mdhd_body, 0);
  test::put64(mdhd_body, 0);
  test::put32(mdhd_body, kRate);
  test::put64(mdhd_body, media_duration);
  test::put16(mdhd_body, 0x55C4);  // "und"
  test::put16(mdhd_body, 0);
  const Bytes hdlr = full_box(
      "hdlr", 0, 0, cat({u32s({0}), Bytes{'s', 'o', 'u', 'n'}, u32s({0, 0, 0}), Bytes{0}}));
  const Bytes dinf =
      box("dinf", full_box("dref", 0, 0, cat({u32s({1}), full_box("url ", 0, 1, {})})));
  const Bytes minf = box(
      "minf", cat({full_box("smhd", 0, 0, u32s({0})), dinf, sample_table(table, chunk_offset)}));
  const Bytes mdia = box("mdia", cat({full_box("mdhd", 1, 0, mdhd_body), hdlr, minf}));
  Bytes edts;
  if (table.ctts_and_edit_list) {
    // one entry: the whole movie, from the second frame on, at rate 1
    edts = box("edts", full_box("elst", 0, 0, u32s({1, duration, kFrame, 0x00010000})));
  } else if (table.repeating_edits != 0) {
    Bytes entries = u32s({table.repeating_edits});
    for (uint32_t i = 0; i < table.repeating_edits; ++i) {
      entries = cat({entries, u32s({duration, 0, 0x00010000})});
    }
    edts = box("edts", full_box("elst", 0, 0, entries));
  }
  return box("moov", cat({mvhd(duration), box("trak", cat({tkhd(duration), edts, mdia}))}));
}

}  // namespace hostile_detail

// ftyp, moov, mdat.
inline test::Bytes hostile_mp4(const HostileTable& table) {
  using namespace hostile_detail;
  const Bytes ftyp =
      test::box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200}), Bytes{'i', 's', 'o', 'm'},
                             Bytes{'i', 's', 'o', '2'}, Bytes{'m', 'p', '4', '1'}}));
  const std::size_t moov_size = moov(table, 0).size();
  const uint32_t chunk_offset = uint32_t(ftyp.size() + moov_size + 8);
  return cat({ftyp, moov(table, chunk_offset), test::box("mdat", Bytes(table.mdat_payload, 0))});
}

}  // namespace vantorel::bench

// Small hand-built MP4 files for the demuxer tests: a movie of tracks whose
// samples lie in one mdat, and fragments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/mp4_boxes.h"

namespace vantorel::test {

struct TrackSpec {
  uint32_t track_ID = 1;
  std::string entry = "avc1";  // sample entry type
  std::string handler = "vide";
  uint32_t timescale = 1000;
  uint32_t duration = 10;  // every sample's duration
  std::vector<Bytes> samples;
  std::vector<uint32_t> sync;         // 1-based; empty: no stss box
  std::optional<Bytes> elst;          // elst payload after version/flags
  Bytes entry_children;               // boxes inside the sample entry
  Bytes extra_stbl;                   // more boxes inside stbl (e.g. senc)
};

// ftyp, moov, mdat (or ftyp, mdat, moov). Samples are stored one chunk per
// sample, interleaved across tracks in the mdat: track 0 sample 0, track 1
// sample 0, ...
inline Bytes movie_file(const std::vector<TrackSpec>& tracks, bool moov_first = true) {
  const Bytes ftyp = box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200})}));

  // mdat body and each sample's position inside it.
  Bytes mdat_body;
  std::vector<std::vector<uint64_t>> positions(tracks.size());
  std::size_t longest = 0;
  for (const auto& t : tracks) longest = std::max(longest, t.samples.size());
  for (std::size_t i = 0; i < longest; ++i) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (i >= tracks[t].samples.size()) continue;
      positions[t].push_back(mdat_body.size());
      mdat_body.insert(mdat_body.end(), tracks[t].samples[i].begin(), tracks[t].samples[i].end());
    }
  }

  auto build_moov = [&](uint64_t mdat_payload_offset) {
    Bytes traks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const TrackSpec& s = tracks[t];
      const uint32_t n = uint32_t(s.samples.size());
      Bytes entry_body(78, 0);
      entry_body[25] = 160;  // width 160
      entry_body[27] = 120;  // height 120
      if (s.handler == "soun") entry_body.assign(28, 0);  // no channel count or rate
      entry_body.insert(entry_body.end(), s.entry_children.begin(), s.entry_children.end());
      const Bytes stsd = full_box("stsd", 0, 0, cat({u32s({1}), box(s.entry, entry_body)}));
      Bytes sizes, offsets;
      for (std::size_t i = 0; i < n; ++i) {
        put32(sizes, uint32_t(s.samples[i].size()));
        put32(offsets, uint32_t(mdat_payload_offset + positions[t][i]));
      }
      Bytes stbl_children = cat({stsd, full_box("stts", 0, 0, u32s({1, n, s.duration})),
                                 full_box("stsc", 0, 0, u32s({1, 1, 1, 1})),
                                 full_box("stsz", 0, 0, cat({u32s({0, n}), sizes})),
                                 full_box("stco", 0, 0, cat({u32s({n}), offsets}))});
      if (!s.sync.empty()) {
        Bytes stss = u32s({uint32_t(s.sync.size())});
        for (uint32_t v : s.sync) put32(stss, v);
        stbl_children = cat({stbl_children, full_box("stss", 0, 0, stss)});
      }
      stbl_children = cat({stbl_children, s.extra_stbl});
      const Bytes mdia = box(
          "mdia", cat({full_box("mdhd", 0, 0, u32s({0, 0, s.timescale, 0, 0})),
                       full_box("hdlr", 0, 0,
                                cat({u32s({0}), Bytes(s.handler.begin(), s.handler.end()),
                                     u32s({0, 0, 0}), Bytes{0}})),
                       box("minf", box("stbl", stbl_children))}));
      Bytes trak_body = full_box("tkhd", 0, 3, u32s({0, 0, s.track_ID, 0, 0}));
      if (s.elst) trak_body = cat({trak_body, box("edts", full_box("elst", 0, 0, *s.elst))});
      traks = cat({traks, box("trak", cat({trak_body, mdia}))});
    }
    return box("moov", cat({full_box("mvhd", 0, 0, u32s({0, 0, 1000, 0})), traks}));
  };

  const std::size_t moov_size = build_moov(0).size();
  if (moov_first) {
    const Bytes moov = build_moov(ftyp.size() + moov_size + 8);
    return cat({ftyp, moov, box("mdat", mdat_body)});
  }
  const Bytes moov = build_moov(ftyp.size() + 8);
  return cat({ftyp, box("mdat", mdat_body), moov});
}

struct FragmentSpec {
  uint32_t track_ID = 1;
  std::optional<uint64_t> tfdt;
  std::vector<Bytes> samples;
  uint32_t duration = 100;
  Bytes extra_traf;  // e.g. senc
};

// One traf: tfhd, optional tfdt, a trun with per-sample duration, size and
// flags (the first sample a sync sample).
inline Bytes traf(const FragmentSpec& f) {
  Bytes trun = u32s({uint32_t(f.samples.size())});
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    put32(trun, f.duration);
    put32(trun, uint32_t(f.samples[i].size()));
    put32(trun, i == 0 ? 0x02000000 : 0x01010000);
  }
  Bytes body = full_box("tfhd", 0, 0x020000, u32s({f.track_ID}));
  if (f.tfdt) body = cat({body, full_box("tfdt", 1, 0, [&] { Bytes b; put64(b, *f.tfdt); return b; }())});
  return box("traf", cat({body, full_box("trun", 0, 0x000700, trun), f.extra_traf}));
}

// A moof of the given track fragments and the mdat holding their samples.
inline Bytes fragment(const std::vector<FragmentSpec>& trafs, uint32_t sequence = 1) {
  Bytes moof_body = full_box("mfhd", 0, 0, u32s({sequence}));
  Bytes mdat_body;
  for (const FragmentSpec& f : trafs) {
    moof_body = cat({moof_body, traf(f)});
    for (const Bytes& s : f.samples) mdat_body.insert(mdat_body.end(), s.begin(), s.end());
  }
  return cat({box("moof", moof_body), box("mdat", mdat_body)});
}

}  // namespace vantorel::test

// Hand-made MP4 files whose layouts decide how much of the input a
// demuxer must hold: two interleaved tracks whose presentation steps back in
// the file (contiguous edits, an edit that starts mid-GOP, chunks listed out
// of order), one sample presented again and again behind a track that never
// completes, and movies of very many tracks. The tests and the benchmarks
// build them alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "support/mp4_boxes.h"

namespace vantorel::test {

namespace layout_detail {

inline Bytes matrix() { return u32s({0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}); }

// Version 0 mvhd: times, TIMESCALE, DURATION, rate 1.0, volume 1.0,
// reserved, matrix, pre_defined, next_track_ID.
inline Bytes mvhd(uint32_t timescale, uint32_t duration, uint32_t next_track) {
  return full_box("mvhd", 0, 0,
                  cat({u32s({0, 0, timescale, duration, 0x00010000}), Bytes{1, 0}, Bytes(10, 0),
                       matrix(), Bytes(24, 0), u32s({next_track})}));
}

// Version 0 tkhd, enabled and in the movie, of a picture size in 16.16.
inline Bytes tkhd(uint32_t track_ID, uint32_t duration, uint32_t width = 0, uint32_t height = 0) {
  return full_box("tkhd", 0, 3,
                  cat({u32s({0, 0, track_ID, 0, duration, 0, 0}), Bytes{0, 0, 0, 1, 1, 0, 0, 0},
                       matrix(), u32s({width << 16, height << 16})}));
}

// Version 0 mdhd of TIMESCALE and DURATION, language "und".
inline Bytes mdhd(uint32_t timescale, uint32_t duration) {
  return full_box("mdhd", 0, 0, cat({u32s({0, 0, timescale, duration}), Bytes{0x55, 0xC4, 0, 0}}));
}

inline Bytes hdlr(const char (&handler)[5]) {
  return full_box("hdlr", 0, 0,
                  cat({u32s({0}), Bytes(handler, handler + 4), u32s({0, 0, 0}), Bytes{0}}));
}

// An mp4a sample entry for 48 kHz stereo AAC LC, with its esds.
inline Bytes mp4a() {
  const Bytes esds =
      full_box("esds", 0, 0, Bytes{0x03, 25,   0,    1,    0,              // ES_Descriptor, ES_ID 1
                                   0x04, 17,   0x40, 0x15, 0,    0,    0,  // MPEG-4 audio stream
                                   0x00, 0x01, 0xF4, 0x00, 0x00, 0x01, 0xF4, 0x00,  // 128 kbit/s
                                   0x05, 2,    0x11, 0x90,  // AudioSpecificConfig
                                   0x06, 1,    0x02});      // SLConfigDescriptor
  // reserved, data_reference_index 1, reserved, 2 channels, 16 bits, rate
  return box("mp4a", cat({Bytes(6, 0), Bytes{0, 1}, Bytes(8, 0), Bytes{0, 2, 0, 16, 0, 0, 0, 0},
                          u32s({48000u << 16}), esds}));
}

// An avc1 sample entry of WIDTH x HEIGHT whose avcC (Baseline, level 3.0,
// 4-byte lengths) lists no parameter sets.
inline Bytes avc1(uint16_t width, uint16_t height) {
  Bytes body = cat({Bytes(6, 0), Bytes{0, 1}, Bytes(16, 0)});
  put16(body, width);
  put16(body, height);
  body = cat({body, u32s({0x00480000, 0x00480000, 0}), Bytes{0, 1}, Bytes(32, 0),
              Bytes{0, 0x18, 0xFF, 0xFF}});
  return box("avc1", cat({body, box("avcC", Bytes{1, 66, 0, 30, 0xFF, 0xE0, 0})}));
}

// A table box of VALUES, PER_ROW 32-bit values an entry.
inline Bytes table(std::string_view type, const std::vector<uint32_t>& values,
                   std::size_t per_row) {
  Bytes body = u32s({uint32_t(values.size() / per_row)});
  body.reserve(4 + 4 * values.size());
  for (uint32_t v : values) put32(body, v);
  return full_box(type, 0, 0, body);
}

// A sample table whose chunks each hold one sample.
struct ChunkPerSample {
  Bytes entry;                    // the sample entry
  uint32_t count = 0;             // samples
  uint32_t duration = 0;          // each sample's
  uint32_t size = 0;              // each sample's
  std::vector<uint32_t> sync;     // 1-based sync sample numbers; empty: no stss
  std::vector<uint32_t> offsets;  // one per chunk
};

inline Bytes stbl(const ChunkPerSample& t) {
  Bytes children =
      cat({full_box("stsd", 0, 0, cat({u32s({1}), t.entry})),
           full_box("stts", 0, 0, u32s({1, t.count, t.duration})),
           full_box("stsc", 0, 0, u32s({1, 1, 1, 1})),
           full_box("stsz", 0, 0, u32s({t.size, t.count})), table("stco", t.offsets, 1)});
  if (!t.sync.empty()) children = cat({children, table("stss", t.sync, 1)});
  return box("stbl", children);
}

inline Bytes minf(const Bytes& stbl, bool audio) {
  const Bytes header =
      audio ? full_box("smhd", 0, 0, u32s({0})) : full_box("vmhd", 0, 1, u32s({0, 0}));
  const Bytes dinf =
      box("dinf", full_box("dref", 0, 0, cat({u32s({1}), full_box("url ", 0, 1, {})})));
  return box("minf", cat({header, dinf, stbl}));
}

// Writes V big-endian at AT.
inline void store32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (24 - 8 * i));
}

// An edts of COUNT edits of DURATION from MEDIA_TIME, rate 1.
inline Bytes repeated_edts(uint32_t count, uint32_t duration, uint32_t media_time) {
  Bytes body(4 + std::size_t(count) * 12);
  store32(body.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t* entry = body.data() + 4 + 12 * i;
    store32(entry, duration);
    store32(entry + 4, media_time);
    store32(entry + 8, 0x00010000);
  }
  return box("edts", full_box("elst", 0, 0, body));
}

// An edts of (segment duration, media time) pairs, rate 1.
inline Bytes edts(const std::vector<std::pair<uint32_t, uint32_t>>& edits) {
  Bytes body = u32s({uint32_t(edits.size())});
  for (const auto& [duration, media_time] : edits) {
    put32(body, duration);
    put32(body, media_time);
    put32(body, 0x00010000);
  }
  return box("edts", full_box("elst", 0, 0, body));
}

inline Bytes ftyp() {
  return box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, u32s({0x200}), Bytes{'i', 's', 'o', 'm'},
                          Bytes{'i', 's', 'o', '2'}, Bytes{'m', 'p', '4', '1'}}));
}

// The bytes of sample INDEX of track TRACK: a pattern that tells samples
// apart.
inline void fill_sample(uint8_t* out, std::size_t size, uint32_t track, uint32_t index) {
  const uint8_t seed = uint8_t(index * 7 + track * 101);
  for (std::size_t i = 0; i < size; ++i) out[i] = uint8_t(seed + i);
}

// ftyp, then the moov that MAKE_MOOV builds for a payload starting at the
// offset it is given, then the mdat of PAYLOAD.
template <class MakeMoov>
Bytes movie_file(MakeMoov make_moov, const Bytes& payload) {
  const Bytes head = ftyp();
  // Chunk offsets take the same room whatever their values: the moov's size
  // does not depend on where the payload starts.
  const std::size_t moov_size = make_moov(0).size();
  const auto payload_start = uint32_t(head.size() + moov_size + 8);
  Bytes file = cat({head, make_moov(payload_start)});
  file.reserve(file.size() + 8 + payload.size());
  put32(file, uint32_t(8 + payload.size()));
  file.insert(file.end(), {'m', 'd', 'a', 't'});
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

}  // namespace layout_detail

// A video track and an audio track of SAMPLES samples each, interleaved one
// sample per chunk (video, audio, video, ...), at timescale 1000: video
// samples 40 ticks long with a sync sample every GOP, audio samples 25
// ticks long. Their edit lists and chunk order say whether the presentation
// of a track ever steps back in the file.
struct InterleavedMovie {
  uint32_t samples = 4000;
  uint32_t video_size = 50'000;
  uint32_t audio_size = 1'000;
  uint32_t gop = 25;
  enum class Edits {
    None,
    // One edit over the whole track.
    Whole,
    // Two contiguous edits that split the track in half: the first runs on
    // to the first sync sample past its end, the second starts again at the
    // sample where it ends.
    SplitInHalf,
  };
  Edits video_edits = Edits::None;
  Edits audio_edits = Edits::None;
  // The video split falls mid-GOP, so that its second edit starts back at
  // the sync sample before it.
  bool video_split_mid_gop = false;
  // The audio chunk offsets are listed with every pair swapped.
  bool swap_audio_chunk_pairs = false;
};

inline Bytes interleaved_movie(const InterleavedMovie& m) {
  using namespace layout_detail;
  constexpr uint32_t kVideoTick = 40, kAudioTick = 25;
  const uint32_t video_split =
      m.video_split_mid_gop ? (m.samples / 2) / m.gop * m.gop + m.gop / 2 : m.samples / 2;
  auto edit_list = [&](InterleavedMovie::Edits edits, uint32_t tick, uint32_t split) -> Bytes {
    switch (edits) {
      case InterleavedMovie::Edits::None:
        return {};
      case InterleavedMovie::Edits::Whole:
        return edts({{m.samples * tick, 0}});
      case InterleavedMovie::Edits::SplitInHalf:
        return edts({{split * tick, 0}, {(m.samples - split) * tick, split * tick}});
    }
    return {};
  };

  const uint64_t pair = uint64_t(m.video_size) + m.audio_size;
  auto make_moov = [&](uint32_t payload_start) {
    ChunkPerSample video{avc1(320, 240), m.samples, kVideoTick, m.video_size, {}, {}};
    ChunkPerSample audio{mp4a(), m.samples, kAudioTick, m.audio_size, {}, {}};
    for (uint32_t i = 0; i < m.samples; ++i) {
      video.offsets.push_back(uint32_t(payload_start + i * pair));
      audio.offsets.push_back(uint32_t(payload_start + i * pair + m.video_size));
      if (i % m.gop == 0) video.sync.push_back(i + 1);
    }
    if (m.swap_audio_chunk_pairs) {
      for (uint32_t i = 0; i + 1 < m.samples; i += 2) {
        std::swap(audio.offsets[i], audio.offsets[i + 1]);
      }
    }
    const Bytes video_trak =
        box("trak", cat({tkhd(1, m.samples * kVideoTick, 320, 240),
                         edit_list(m.video_edits, kVideoTick, video_split),
                         box("mdia", cat({mdhd(1000, m.samples * kVideoTick), hdlr("vide"),
                                          minf(stbl(video), false)}))}));
    const Bytes audio_trak = box(
        "trak",
        cat({tkhd(2, m.samples * kAudioTick), edit_list(m.audio_edits, kAudioTick, m.samples / 2),
             box("mdia", cat({mdhd(1000, m.samples * kAudioTick), hdlr("soun"),
                              minf(stbl(audio), true)}))}));
    return box("moov", cat({mvhd(1000, m.samples * kVideoTick, 3), video_trak, audio_trak}));
  };

  Bytes payload(std::size_t(pair * m.samples));
  for (uint32_t i = 0; i < m.samples; ++i) {
    uint8_t* at = payload.data() + i * pair;
    fill_sample(at, m.video_size, 1, i);
    fill_sample(at + m.video_size, m.audio_size, 2, i);
  }
  return movie_file(make_moov, payload);
}

// Track 1 has a single sample, which lies beyond the end of the file; track
// 2 presents one SAMPLE_SIZE sample REPEATS times: listed that many times
// (a chunk offset table of equal offsets), or listed once and presented by
// an edit list of REPEATS one-sample edits. The mdat holds that one sample.
// Every sample of track 2 waits behind track 1's, which never arrives.
struct RepeatedSampleFile {
  uint32_t repeats = 1u << 20;
  uint32_t sample_size = 1u << 20;
  bool through_edit_list = false;
};

inline Bytes repeated_sample_file(const RepeatedSampleFile& r) {
  using namespace layout_detail;
  auto make_moov = [&](uint32_t payload_start) {
    const uint32_t beyond_the_end = payload_start + r.sample_size + 4096;
    const ChunkPerSample lost{mp4a(), 1, 1, 1000, {}, {beyond_the_end}};
    const uint32_t listed = r.through_edit_list ? 1 : r.repeats;
    const ChunkPerSample repeated{
        mp4a(), listed, 1, r.sample_size, {}, std::vector<uint32_t>(listed, payload_start)};
    Bytes edits;
    if (r.through_edit_list) {
      edits = repeated_edts(r.repeats, 1, 0);
    }
    auto trak = [](uint32_t id, const Bytes& edits, const ChunkPerSample& t) {
      return box("trak",
                 cat({tkhd(id, t.count), edits,
                      box("mdia", cat({mdhd(1000, t.count), hdlr("soun"), minf(stbl(t), true)}))}));
    };
    return box("moov",
               cat({mvhd(1000, r.repeats, 3), trak(1, {}, lost), trak(2, edits, repeated)}));
  };
  Bytes payload(r.sample_size);
  fill_sample(payload.data(), payload.size(), 2, 0);
  return movie_file(make_moov, payload);
}

// A movie of TRACKS audio tracks of one SAMPLE_SIZE sample each, the
// samples one after another in the mdat.
inline Bytes many_tracks_movie(uint32_t tracks, uint32_t sample_size = 16) {
  using namespace layout_detail;
  auto make_moov = [&](uint32_t payload_start) {
    // Every trak is the first one with its track_ID and its chunk offset
    // changed: tkhd's track_ID lies 28 bytes into the trak, and the chunk
    // offset is the trak's last field (stco ends stbl, minf, mdia and trak).
    const ChunkPerSample one{mp4a(), 1, 1024, sample_size, {}, {payload_start}};
    const Bytes first = box("trak", cat({tkhd(1, 21), box("mdia", cat({mdhd(48000, 1024),
                                                                       hdlr("soun"),
                                                                       minf(stbl(one), true)}))}));
    constexpr std::size_t kTrackId = 28;
    Bytes moov = mvhd(1000, 21, tracks + 1);
    const std::size_t traks_start = moov.size();
    moov.resize(traks_start + first.size() * tracks);
    for (uint32_t t = 0; t < tracks; ++t) {
      uint8_t* trak = moov.data() + traks_start + std::size_t(t) * first.size();
      std::copy(first.begin(), first.end(), trak);
      store32(trak + kTrackId, t + 1);
      store32(trak + first.size() - 4, payload_start + t * sample_size);
    }
    return box("moov", moov);
  };
  Bytes payload(std::size_t(tracks) * sample_size);
  for (uint32_t t = 0; t < tracks; ++t) {
    fill_sample(payload.data() + std::size_t(t) * sample_size, sample_size, t + 1, 0);
  }
  return movie_file(make_moov, payload);
}

}  // namespace vantorel::test

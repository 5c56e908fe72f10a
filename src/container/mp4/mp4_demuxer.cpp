#include "container/mp4/mp4_demuxer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/checked_math.h"
#include "common/fault.h"
#include "container/mp4/box.h"

namespace vantorel {
namespace {

constexpr uint32_t kCencScheme = 0x63656E63;  // 'cenc'
// Empty samples a fragment may carry beyond one per byte of its mdat.
constexpr uint64_t kSpareEmptySamples = 64;

int64_t pts_of(int64_t dts, int32_t composition_offset) {
  return saturating_add<int64_t>(dts, composition_offset);
}

}  // namespace

void Mp4Demuxer::push_bytes(std::span<const uint8_t> bytes) {
  // A stopped demuxer parses nothing more, but still takes the bytes its
  // queued samples are waiting for, so that what comes out does not depend
  // on how the input was cut into pushes.
  if (stopped_ && !has_queued_samples()) return;
  input_.push(bytes);
  advance();
  if (retained_input() > limits_.max_retained_input) {
    if (stopped_) abandon_queue();
    stop();
    release_consumed_input();
  }
}

void Mp4Demuxer::abandon_queue() {
  queue_.clear();
  queue_front_ = 0;
  staged_.clear();
}

std::optional<Packet> Mp4Demuxer::poll_packet() {
  if (packets_.empty()) return std::nullopt;
  Packet packet = std::move(packets_.front());
  packets_.pop_front();
  queued_bytes_ -= packet.payload.size();
  // Reading was held back while the caller had many packets to take; it
  // goes on once they are nearly taken.
  if (held_back_ && packets_.size() < kResumeBelow && queued_bytes_ < kResumeBelowBytes) advance();
  return packet;
}

bool Mp4Demuxer::packets_full() const {
  return packets_.size() >= kMaxQueuedPackets || queued_bytes_ >= kMaxQueuedBytes;
}

void Mp4Demuxer::push_packet(Packet&& packet) {
  queued_bytes_ += packet.payload.size();
  packets_.push_back(std::move(packet));
}

void Mp4Demuxer::advance() {
  walk();
  if (has_queued_samples() && deliver_queued_samples()) stage_waiting_samples();
  release_consumed_input();
  // Packets only grow while reading, so a full queue now is the only sign
  // that the bound held something back.
  held_back_ = packets_full();
}

void Mp4Demuxer::stop() {
  // No box is read any more; samples already queued still come out as their
  // bytes arrive.
  stopped_ = true;
  pending_fragment_.reset();
  fragment_.reset();
}

void Mp4Demuxer::walk() {
  while (!stopped_ && !walk_ended_ && !packets_full()) {
    if (parse_pos_ < input_.begin() || parse_pos_ >= input_.end()) return;
    std::array<uint8_t, 16> head{};
    const auto available = std::min<uint64_t>(head.size(), input_.end() - parse_pos_);
    input_.copy_to(parse_pos_, std::span(head).first(available));
    BoxHeader header;
    switch (read_box_header(std::span(head).first(available), header)) {
      case BoxHeaderResult::NeedMore:
        return;
      case BoxHeaderResult::ZeroSize:
        walk_ended_ = true;
        return;
      case BoxHeaderResult::Ok:
        break;
    }
    if (handle_box(header, parse_pos_) == Step::Wait) return;
  }
}

Mp4Demuxer::Step Mp4Demuxer::handle_box(const BoxHeader& header, uint64_t start) {
  const auto end = checked_add(start, header.size);
  const bool complete = end && *end <= input_.end();
  const uint64_t payload_start = start + header.header_size;
  const uint64_t payload_size = header.malformed() ? 0 : header.size - header.header_size;
  const bool is_moov = header.type == fourcc("moov") && tracks_.empty();
  const bool is_moof = header.type == fourcc("moof");
  const bool is_fragment_mdat = header.type == fourcc("mdat") && pending_fragment_;

  if (header.malformed() && (is_moov || is_moof || is_fragment_mdat)) {
    raise_fault("top-level box '" + fourcc_text(header.type) + "' is smaller than its header");
  }
  if (!end || header.size == 0) {
    // Nothing after a box that ends beyond every offset can be reached.
    walk_ended_ = true;
    return Step::Wait;
  }

  if (is_moov || is_moof || is_fragment_mdat) {
    const uint64_t limit = is_moov   ? limits_.max_moov
                           : is_moof ? limits_.max_moof
                                     : limits_.max_fragment_mdat;
    if (header.size > limit) {
      stop();
      return Step::Wait;
    }
    if (is_fragment_mdat) {
      // Every sample the movie box describes comes out before any fragment
      // (a file with samples in both), however the input was cut: the
      // fragment is not even read while one of them still waits for its
      // bytes.
      if (has_queued_samples()) deliver_queued_samples();
      if (has_queued_samples()) {
        input_.expect_until(*end);
        return Step::Wait;
      }
    }
    if (!complete) {
      if (is_fragment_mdat) {
        await_fragment_bytes(payload_start, payload_size);
      } else {
        input_.expect_until(*end);
      }
      return Step::Wait;
    }
    if (is_moov) {
      parse_moov_box(payload_start, payload_size);
    } else if (is_moof) {
      parse_moof_box(payload_start, payload_size);
    } else {
      if (packets_full()) return Step::Wait;
      cut_fragment(payload_start, payload_size);
    }
  }
  // Every other box is passed over without waiting for it: bytes that queued
  // samples need, or that a movie box still to come may need, are kept by
  // release_consumed_input(); the rest is dropped as it arrives.
  if (header.type == fourcc("mdat") && (tracks_.empty() || has_queued_samples())) {
    input_.expect_until(*end);  // kept for the samples it holds
  }
  parse_pos_ = *end;
  return Step::Continue;
}

void Mp4Demuxer::parse_moov_box(uint64_t payload_start, uint64_t payload_size) {
  const SharedBytes payload = input_.gather(payload_start, payload_size);
  ParsedMovie movie = parse_moov(payload.span());
  if (movie.tracks.empty()) return;

  queue_.clear();
  queue_front_ = 0;
  for (uint32_t t = 0; t < movie.tracks.size(); ++t) {
    ParsedTrack& track = movie.tracks[t];
    if (!track.samples.empty()) {
      queue_.push_back({.track = t, .reader = EditedTrack::Reader(track.samples), .replay = {}});
    }
    tracks_.push_back(track.info());
    track_states_.push_back({std::move(track.encryption), std::move(track.sample_encryption)});
    track_index_.emplace_back(tracks_.back().track_id, t);
  }
  // The first track of an id wins, as in track order.
  std::stable_sort(track_index_.begin(), track_index_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  for (const TrackFragmentDefaults& d : movie.fragment_defaults) {
    FragmentTrackSetup setup{d, 0};
    const uint32_t id = d.track_ID == 0 ? 0 : d.track_ID - 1;
    if (const TrackState* state = track_state(id); state && state->encryption) {
      setup.per_sample_iv_size = state->encryption->per_sample_iv_size;
    }
    fragment_setup_.push_back(setup);
  }
  // Tracks without a 'trex' still need their IV size for fragments.
  std::vector<uint32_t> listed;
  listed.reserve(fragment_setup_.size());
  for (const FragmentTrackSetup& s : fragment_setup_) listed.push_back(s.defaults.track_ID);
  std::sort(listed.begin(), listed.end());
  for (const ParsedTrack& track : movie.tracks) {
    const auto at = std::lower_bound(listed.begin(), listed.end(), track.track_ID);
    if (track.encryption && (at == listed.end() || *at != track.track_ID)) {
      listed.insert(at, track.track_ID);
      FragmentTrackSetup setup;
      setup.defaults.track_ID = track.track_ID;
      setup.per_sample_iv_size = track.encryption->per_sample_iv_size;
      fragment_setup_.push_back(setup);
    }
  }
}

void Mp4Demuxer::parse_moof_box(uint64_t payload_start, uint64_t payload_size) {
  // The fragment is read once the header of its mdat is there (see
  // read_fragment); a moof that no mdat consumed is replaced.
  pending_fragment_ = input_.gather(payload_start, payload_size);
  fragment_.reset();
}

ParsedFragment Mp4Demuxer::read_fragment(uint64_t payload_size) const {
  // Empty samples take no bytes, so a few header bytes could announce
  // millions of them: a fragment yields at most about one sample per byte of
  // its mdat.
  const uint64_t most = saturating_add<uint64_t>(payload_size, kSpareEmptySamples);
  return parse_moof(pending_fragment_->span(), fragment_setup_, saturate_cast<std::size_t>(most));
}

void Mp4Demuxer::await_fragment_bytes(uint64_t payload_start, uint64_t payload_size) {
  if (!fragment_) {
    fragment_ = read_fragment(payload_size);
    fragment_fill_ = 0;
    fragment_fill_at_ = payload_start;
  }
  // The samples lie back to back from the payload's start. The one the
  // pushed bytes end in is awaited as one range, so that each sample lands
  // in one block (stream blocks, reused from fragment to fragment) and is
  // sliced rather than copied when the fragment is cut.
  const uint64_t payload_end = payload_start + payload_size;
  const std::vector<FragmentSample>& samples = fragment_->samples;
  for (; fragment_fill_ < samples.size(); ++fragment_fill_) {
    const uint64_t size = samples[fragment_fill_].size;
    if (size > payload_end - fragment_fill_at_) break;  // the fragment ends before it
    if (size > input_.end() - std::min(input_.end(), fragment_fill_at_)) {
      if (size > ChunkedInput::kStreamBlockSize) break;
      input_.expect_range(fragment_fill_at_, fragment_fill_at_ + size);
      return;
    }
    fragment_fill_at_ += size;
  }
  input_.expect_until(payload_end);
}

void Mp4Demuxer::cut_fragment(uint64_t payload_start, uint64_t payload_size) {
  ParsedFragment fragment = fragment_ ? std::move(*fragment_) : read_fragment(payload_size);
  pending_fragment_.reset();
  fragment_.reset();
  // Samples lie back to back from the start of the payload; one that does
  // not fit ends the fragment.
  uint64_t position = payload_start;
  const uint64_t payload_end = payload_start + payload_size;
  for (FragmentSample& s : fragment.samples) {
    const auto end = checked_add<uint64_t>(position, s.size);
    if (!end || *end > payload_end) break;
    Packet packet;
    packet.payload = input_.bytes(position, s.size);
    packet.dts = saturate_cast<int64_t>(s.dts);
    packet.pts = pts_of(packet.dts, s.composition_offset);
    packet.duration = s.duration;
    packet.track_id = s.track_id;
    packet.keyframe = s.keyframe;
    packet.discard =
        decrypt(packet.payload, track_state(s.track_id), s.encryption ? &*s.encryption : nullptr);
    push_packet(std::move(packet));
    position = *end;
  }
}

bool Mp4Demuxer::deliver_queued_samples() {
  bool waiting_for_bytes = false;
  while (has_queued_samples() && !packets_full()) {
    TrackQueue& q = queue_[queue_front_];
    if (q.staged != 0) {
      deliver_staged(q);
      continue;
    }
    if (q.reader.done()) {
      ++queue_front_;
      continue;
    }
    const Mp4Sample& s = q.reader.sample();
    if (!input_.contains(s.offset, s.size)) {
      // Bytes already discarded never come back: such a sample (its offset
      // points outside every box the file kept) is skipped.
      if (s.offset >= input_.begin()) {
        // Held as one slice when its bytes arrive, not copied together.
        input_.expect_range(s.offset, saturating_add<uint64_t>(s.offset, s.size));
        waiting_for_bytes = true;
        break;
      }
      q.reader.next();
      continue;
    }
    queue_packet(q.track, s, input_.bytes(s.offset, s.size));
    q.reader.next();
  }
  if (!has_queued_samples()) {
    queue_.clear();
    queue_.shrink_to_fit();
    queue_front_ = 0;
    staged_.clear();
  }
  return waiting_for_bytes;
}

void Mp4Demuxer::deliver_staged(TrackQueue& q) {
  if (!q.replay) q.replay = q.reader.rewound();
  const Mp4Sample& s = q.replay->sample();
  // Every staged sample was here when it was staged, and its bytes have
  // been held since, kept or still in the input.
  if (std::optional<SharedBytes> bytes = staged_.bytes(input_, s.offset, s.size)) {
    queue_packet(q.track, s, std::move(*bytes));
  }
  q.replay->next();
  if (--q.staged == 0) q.replay.reset();
}

void Mp4Demuxer::queue_packet(uint32_t track, const Mp4Sample& s, SharedBytes payload) {
  Packet packet;
  packet.payload = std::move(payload);
  packet.dts = s.dts;
  packet.pts = pts_of(s.dts, s.composition_offset);
  packet.duration = s.duration;
  packet.track_id = tracks_[track].track_id;
  packet.keyframe = s.sync;
  const TrackState& state = track_states_[track];
  const SampleEncryptionInfo* record =
      s.index < state.sample_encryption.size() ? &state.sample_encryption[s.index] : nullptr;
  packet.discard = decrypt(packet.payload, &state, record) || s.outside_edit;
  push_packet(std::move(packet));
}

void Mp4Demuxer::stage_waiting_samples() {
  // The track now delivered waits for bytes still to come, while samples of
  // later tracks are here already (a file whose tracks are interleaved).
  // Their bytes are staged, so that the input can move on: each byte is
  // then kept once, however many samples present it. A sample below the
  // input cannot occur (the input is released only below what every reader
  // still needs); like one still to come, it ends the staging of its track.
  for (std::size_t i = queue_front_ + 1; i < queue_.size(); ++i) {
    TrackQueue& q = queue_[i];
    for (; !q.reader.done(); q.reader.next()) {
      const Mp4Sample& s = q.reader.sample();
      if (!input_.contains(s.offset, s.size)) break;
      staged_.stage(s.offset, s.size);
      ++q.staged;
      q.staged_lowest = std::min(q.staged_lowest, s.offset);
    }
  }
}

void Mp4Demuxer::release_consumed_input() {
  // Until a movie box gives tracks, every byte may hold samples it will
  // describe (a file whose 'moov' comes last).
  if (tracks_.empty() && !stopped_) return;
  uint64_t keep_from = walk_ended_ || stopped_ ? std::numeric_limits<uint64_t>::max() : parse_pos_;
  // Staged samples need no input: their bytes are kept as the input lets
  // them go. The kept bytes go once no staged sample still to come needs
  // them.
  uint64_t keep_staged_from = std::numeric_limits<uint64_t>::max();
  for (std::size_t i = queue_front_; i < queue_.size(); ++i) {
    const TrackQueue& q = queue_[i];
    keep_from = std::min(keep_from, q.reader.lowest_offset_ahead());
    if (q.replay) {
      keep_staged_from = std::min(keep_staged_from, q.replay->lowest_offset_ahead());
    } else if (q.staged != 0) {
      keep_staged_from = std::min(keep_staged_from, q.staged_lowest);
    }
  }
  staged_.release_before(keep_staged_from);
  staged_.keep_before(input_, keep_from);
  input_.discard_before(keep_from);
}

const Mp4Demuxer::TrackState* Mp4Demuxer::track_state(uint32_t track_id) const {
  const auto it = std::lower_bound(
      track_index_.begin(), track_index_.end(), track_id,
      [](const std::pair<uint32_t, uint32_t>& e, uint32_t id) { return e.first < id; });
  if (it == track_index_.end() || it->first != track_id) return nullptr;
  return &track_states_[it->second];
}

bool Mp4Demuxer::decrypt(SharedBytes& payload, const TrackState* track,
                         const SampleEncryptionInfo* record) {
  if (track == nullptr || !track->encryption || !track->encryption->is_protected) return false;
  // Without a key the sample is delivered as stored.
  if (!decryptor_.has_key()) return false;
  const TrackEncryption& encryption = *track->encryption;
  if (encryption.scheme != kCencScheme) return true;
  if (record == nullptr && encryption.constant_iv_size == 0) return true;  // no IV at all
  // Decrypt a copy of our own: the input block may be shared with other
  // packets.
  std::vector<uint8_t> bytes(payload.data(), payload.data() + payload.size());
  const DecryptResult result = decrypt_sample(decryptor_, bytes, encryption, record);
  payload = SharedBytes::adopt(std::move(bytes));
  return result != DecryptResult::Ok;
}

}  // namespace vantorel

// The stand-in VA driver's HEVC and VP9 encoders: an encode hook that
// writes a short fixed payload for every picture an encoder ends, shaped
// after the picture's recorded parameters (for HEVC an Annex B access unit:
// parameter sets made from the sequence and picture parameters on pictures
// that carry a sequence, then a NAL unit of the picture's nal_unit_type;
// for VP9 a frame whose uncompressed header follows the picture
// parameters). It is no real bitstream past its
// headers: tests judge the parameters, the packets and the MP4 layout, not
// the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "support/stand_in_va.h"

namespace vantorel::test {

// The payload the hook writes for one picture; `index` counts the
// pictures the hook has seen.
std::vector<uint8_t> fixed_payload(const RecordedPicture& picture, uint32_t index);

// A hook for StandInVa::set_encode_hook: writes fixed_payload into the
// coded buffer as one segment. Pictures of other profiles fail the test.
EncodeHook fixed_payload_encode_hook();

inline void use_fixed_payload_encoder(StandInVa& driver) {
  driver.set_encode_hook(fixed_payload_encode_hook());
}

}  // namespace vantorel::test

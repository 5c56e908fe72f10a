// Which VA-API encode entry point the VP9 encoder uses: the first of
// EncSlice, EncPicture and EncSliceLP that the driver lists for VP9
// profile 0.
#pragma once

#include <va/va.h>

#include <expected>
#include <span>

#include "encode/encoder_error.h"

namespace vantorel {

// Unsupported when the list holds none of the three.
std::expected<VAEntrypoint, EncoderError> vp9_choose_entrypoint(
    std::span<const VAEntrypoint> listed);

}  // namespace vantorel

/*
 * vantorel pipeline group: VA-API video decode and encode sessions, Opus
 * encode and decode sessions, and encode sessions that record pictures into
 * fragmented MP4, behind a plain C interface.
 *
 * Every result that owns memory is a fresh allocation owned by the caller
 * until it is passed to the matching free function. A handle is used by one
 * thread at a time; different handles are independent.
 */
#ifndef VANTOREL_PIPELINE_H
#define VANTOREL_PIPELINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vantorel/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Frame records -------------------------------------------------------- */

/* Decoded pictures and PCM use the device group's frame records. */
typedef vantorel_camera_frame vantorel_decoded_video_frame;
typedef vantorel_audio_frame vantorel_decoded_audio_frame;

/* The device group's frame free function under the pipeline's names. */
VANTOREL_API void vantorel_decoded_video_frame_free(vantorel_decoded_video_frame* frame);
VANTOREL_API void vantorel_decoded_audio_frame_free(vantorel_decoded_audio_frame* frame);

#ifdef __cplusplus
}
#endif

#endif

/*
 * vantorel device group: microphone and camera capture, hot-plug, desktop and
 * GPU entry points behind a plain C interface.
 *
 * Captures run on worker threads of their own; the caller polls frames out of
 * a bounded queue. Every polled frame owns its data until the caller passes
 * the record to a frame free function. A handle is used by one thread at a
 * time; different handles are independent.
 */
#ifndef VANTOREL_DEVICE_H
#define VANTOREL_DEVICE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifndef VANTOREL_API
#if defined(__GNUC__)
#define VANTOREL_API __attribute__((visibility("default")))
#else
#define VANTOREL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the device group -------------------------------------- */

typedef uint32_t vantorel_device_status;

enum {
  VANTOREL_DEVICE_OK = 0,
  /* A NULL handle, configuration, output or callback pointer; a NULL array
   * with a nonzero count. */
  VANTOREL_DEVICE_INVALID_ARGUMENT = 1,
  /* The handle was poisoned by an earlier fault; only close still works. */
  VANTOREL_DEVICE_POISONED = 2,
  /* A configuration value, capture target or format the device does not
   * support; a picture outside CPU memory asked for in a CPU-only record; a
   * capture whose stream is not of the queried kind. */
  VANTOREL_DEVICE_UNSUPPORTED = 3,
  /* No back end of that kind exists on this platform. */
  VANTOREL_DEVICE_NOT_AVAILABLE = 4,
  /* An invalid configuration value or a missing device. */
  VANTOREL_DEVICE_INVALID_CONFIG = 5,
  /* The capture back end failed, or its worker could not start or ended
   * before the stream ran. */
  VANTOREL_DEVICE_BACKEND_FAILURE = 6,
  VANTOREL_DEVICE_CLOSED = 7,
  VANTOREL_DEVICE_PERMISSION_DENIED = 8,
  /* Answered by one desktop-capture kind only. */
  VANTOREL_DEVICE_RESERVED = 9,
  /* A fault was trapped inside this call; a polled handle is now poisoned. */
  VANTOREL_DEVICE_FAULT = 10,
  VANTOREL_DEVICE_CALLBACK_ALREADY_REGISTERED = 11,
  VANTOREL_DEVICE_CALLBACK_REGISTERED = 12,
  /* A blocking poll found no frame before its deadline. */
  VANTOREL_DEVICE_TIMED_OUT = 13
};

/* The version of this interface: 1. */
VANTOREL_API uint32_t vantorel_device_ffi_abi_version(void);

/* ---- Formats -------------------------------------------------------------- */

/* Picture layout, a byte widened to 32 bits in the records. Rows are packed
 * without padding; halving rounds down. */
typedef uint32_t vantorel_pixel_format;

enum {
  /* h rows of w luma bytes, then h/2 rows of w interleaved U,V bytes. */
  VANTOREL_PIXEL_FORMAT_NV12 = 0,
  /* h rows of w luma bytes, h/2 rows of w/2 U bytes, h/2 rows of w/2 V bytes. */
  VANTOREL_PIXEL_FORMAT_I420 = 1,
  /* h rows of 2w bytes, Y0 U Y1 V per pixel pair. */
  VANTOREL_PIXEL_FORMAT_YUYV = 4
};

/* Sample layout, a byte widened to 32 bits in the records. */
typedef uint32_t vantorel_sample_format;

enum {
  /* 32-bit IEEE float, little-endian, interleaved by channel. */
  VANTOREL_SAMPLE_FORMAT_F32 = 2
};

/* Where the picture of a vantorel_video_frame lives. */
typedef uint32_t vantorel_frame_memory;

enum {
  /* CPU bytes at data/size. Any value but 1 reads as CPU bytes. */
  VANTOREL_FRAME_MEMORY_CPU = 0,
  /* An external handle, described by the fields from handle_kind on. */
  VANTOREL_FRAME_MEMORY_EXTERNAL = 1
};

/* Which handle words an external picture uses. The words are carried through
 * unchanged; what they name is up to the caller. Unused words are 0. */
typedef uint32_t vantorel_external_handle_kind;

enum {
  VANTOREL_EXTERNAL_HANDLE_0 = 0, /* handle (non-zero) and handle_index */
  VANTOREL_EXTERNAL_HANDLE_1 = 1, /* handle (non-zero) */
  VANTOREL_EXTERNAL_HANDLE_2 = 2, /* handle (non-zero) */
  VANTOREL_EXTERNAL_HANDLE_3 = 3, /* handle (non-zero) */
  VANTOREL_EXTERNAL_HANDLE_4 = 4, /* handle (non-zero) */
  VANTOREL_EXTERNAL_HANDLE_5 = 5, /* handle and handle2 (both non-zero) */
  VANTOREL_EXTERNAL_HANDLE_6 = 6, /* handle3 (any value) */
  /* Output only: the picture was held in library-owned memory that cannot be
   * handed out; every handle word is 0. */
  VANTOREL_EXTERNAL_HANDLE_NONE = 255
};

/* ---- Frame records -------------------------------------------------------- */

/* One block of PCM (48 bytes). */
typedef struct vantorel_audio_frame {
  int64_t pts;      /* microphone: in sample frames from the stream start */
  int64_t duration; /* in sample frames */
  uint32_t sample_rate;
  uint16_t channels;
  uint16_t reserved0; /* written as 0 */
  vantorel_sample_format sample_format;
  uint32_t reserved1;
  uint8_t* data; /* owned by the caller after a poll */
  uint64_t size;
} vantorel_audio_frame;

typedef vantorel_audio_frame vantorel_desktop_audio_frame;

/* One picture in CPU memory (48 bytes). */
typedef struct vantorel_camera_frame {
  int64_t pts;
  int64_t duration;
  uint32_t width;
  uint32_t height;
  vantorel_pixel_format pixel_format;
  uint32_t reserved0;
  uint8_t* data; /* packed picture, owned by the caller after a poll */
  uint64_t size;
} vantorel_camera_frame;

/* One picture in CPU memory or behind an external handle (88 bytes). */
typedef struct vantorel_video_frame {
  int64_t pts;
  int64_t duration;
  uint32_t width;
  uint32_t height;
  vantorel_pixel_format pixel_format;
  vantorel_frame_memory memory;
  uint8_t* data; /* CPU picture (memory 0), else NULL */
  uint64_t size; /* length of data, else 0 */
  vantorel_external_handle_kind handle_kind;
  uint32_t reserved0;
  uint64_t handle;
  uint64_t handle2;
  uint32_t handle_index;
  uint32_t reserved1;
  uint64_t handle3;
} vantorel_video_frame;

typedef vantorel_video_frame vantorel_desktop_frame;

/* Release what a frame record points to and clear data and size. One
 * function under several names: it serves the 48-byte and the 88-byte
 * records alike. NULL is ignored; a second call on the same record does
 * nothing; a record whose size is 0 releases nothing. */
VANTOREL_API void vantorel_audio_frame_free(vantorel_audio_frame* frame);
VANTOREL_API void vantorel_desktop_audio_frame_free(vantorel_desktop_audio_frame* frame);
VANTOREL_API void vantorel_camera_frame_free(vantorel_camera_frame* frame);
VANTOREL_API void vantorel_desktop_frame_free(vantorel_desktop_frame* frame);

/* ---- Capture handles ------------------------------------------------------- */

/* A capture handle owns its capture object and the object's worker thread
 * from a successful open until its close. A fault trapped in a poll or
 * release poisons the handle: every later call answers
 * VANTOREL_DEVICE_POISONED except close, which still releases it. Frames
 * wait in a bounded queue (64 PCM blocks, 4 pictures) that drops its oldest
 * frame when full. */
typedef struct vantorel_audio_capture vantorel_audio_capture;
typedef struct vantorel_camera_capture vantorel_camera_capture;

/* ---- Microphone capture ----------------------------------------------------- */

/* Microphone configuration (32 bytes). */
typedef struct vantorel_audio_capture_config {
  uint32_t source; /* 0: the default microphone, the only accepted value */
  uint32_t reserved0;
  uint64_t time_base_num; /* copied into the stream description */
  uint32_t time_base_den; /* 0 is refused */
  uint32_t reserved1;
  vantorel_sample_format sample_format; /* low byte must be 2 */
  uint32_t reserved2;
} vantorel_audio_capture_config;

/* source 0, the time base, sample_format 2. */
VANTOREL_API vantorel_audio_capture_config
vantorel_audio_capture_config_microphone(uint64_t time_base_num, uint32_t time_base_den);

/* Opens the session's default PipeWire source for 32-bit float PCM at the
 * rate and channel count the server grants, and waits (at most 5 seconds)
 * for that format. NULL pointer: 1; *out is set to NULL first; source other
 * than 0: 3; sample format (low byte) other than 2: 3; time-base
 * denominator 0: 5; no PipeWire server, or a failing one: 6; no format
 * within the wait (say, a server without a session manager): 13. Frames are
 * stamped in sample frames from 0, each pts the previous pts plus its
 * duration; the time base is only copied into the stream description. */
VANTOREL_API uint32_t vantorel_audio_capture_open(const vantorel_audio_capture_config* config,
                                                  vantorel_audio_capture** out);

/* The negotiated sample rate and channel count. 3 when the stream is not an
 * audio stream. A fault trapped here answers 10 without poisoning. */
VANTOREL_API uint32_t vantorel_audio_capture_format(vantorel_audio_capture* capture,
                                                    uint32_t* sample_rate, uint16_t* channels);

/* The oldest queued PCM block. Nothing queued: 0 with *has_frame false and
 * *frame untouched. A frame: 0 with *has_frame true; release its data with
 * vantorel_audio_frame_free. */
VANTOREL_API uint32_t vantorel_audio_capture_poll_frame(vantorel_audio_capture* capture,
                                                        vantorel_audio_frame* frame,
                                                        bool* has_frame);

/* Stops the worker, joins it and releases the handle, poisoned or not.
 * NULL answers 0. */
VANTOREL_API uint32_t vantorel_audio_capture_close(vantorel_audio_capture* capture);

/* ---- Desktop-audio capture: the microphone's functions ----------------------- */

/* A desktop-audio handle has the microphone handle's layout; the functions
 * below are the microphone's own under a second exported name. */
typedef struct vantorel_audio_capture vantorel_desktop_audio_capture;

VANTOREL_API uint32_t vantorel_desktop_audio_capture_format(vantorel_desktop_audio_capture* capture,
                                                            uint32_t* sample_rate,
                                                            uint16_t* channels);
VANTOREL_API uint32_t vantorel_desktop_audio_capture_poll_frame(
    vantorel_desktop_audio_capture* capture, vantorel_desktop_audio_frame* frame,
    bool* has_frame);
VANTOREL_API uint32_t vantorel_desktop_audio_capture_close(vantorel_desktop_audio_capture* capture);

/* ---- Camera capture --------------------------------------------------------- */

/* Camera configuration (24 bytes). */
typedef struct vantorel_camera_capture_config {
  uint32_t source; /* 0: the default camera, the only accepted value */
  uint32_t reserved0;
  uint64_t time_base_num; /* copied into the stream description */
  uint32_t time_base_den; /* copied as well; any value is accepted */
  uint32_t reserved1;
} vantorel_camera_capture_config;

/* Stores the three values; checks nothing. */
VANTOREL_API vantorel_camera_capture_config vantorel_camera_capture_config_default(
    uint32_t source, uint64_t time_base_num, uint32_t time_base_den);

/* Opens the first V4L2 video-capture node under /dev (nodes "video<N>" in
 * the order of N) and starts its worker thread "vantorel-v4l2-camera". The
 * camera asks for YUYV, else NV12, else YU12 (pixel formats 4, 0, 1) at the
 * driver's current size (640 x 480 when it has none) and hands out pictures
 * with their rows packed (the driver's row padding dropped), pts 0, 1, 2 ...
 * and duration 1; the time base is only copied into the stream description.
 * NULL pointer: 1; *out is set to NULL first; source other than 0: 3; no
 * video-capture node, or the node gone: 5; a node that exists but may not
 * be opened: 8; none of the three formats offered, or the driver switched
 * format: 3; any other driver failure (a zero size included): 6. Nodes are
 * opened close-on-exec. A device that fails while streaming ends the
 * capture quietly: polls then find no more pictures. */
VANTOREL_API uint32_t vantorel_camera_capture_open(const vantorel_camera_capture_config* config,
                                                   vantorel_camera_capture** out);

/* The picture size. 3 when the stream is not a video stream. A fault trapped
 * here answers 10 without poisoning. */
VANTOREL_API uint32_t vantorel_camera_capture_geometry(vantorel_camera_capture* capture,
                                                       uint32_t* width, uint32_t* height);

/* The oldest queued picture, as vantorel_audio_capture_poll_frame does. */
VANTOREL_API uint32_t vantorel_camera_capture_poll_frame(vantorel_camera_capture* capture,
                                                         vantorel_camera_frame* frame,
                                                         bool* has_frame);

/* Waits up to timeout_ms for a picture (0 polls once). 0 always means a
 * picture was written; VANTOREL_DEVICE_TIMED_OUT leaves *frame untouched. */
VANTOREL_API uint32_t vantorel_camera_capture_poll_frame_blocking(vantorel_camera_capture* capture,
                                                                  uint32_t timeout_ms,
                                                                  vantorel_camera_frame* frame);

/* Says the caller is done with the last polled picture: 0, or 7 once the
 * capture is closed. */
VANTOREL_API uint32_t vantorel_camera_capture_release_frame(vantorel_camera_capture* capture);

/* Opens a camera as vantorel_camera_capture_open does, waits up to
 * timeout_ms for one picture, closes the camera and hands the picture out:
 * 0 with *frame written, or the status of the open or of the wait with
 * *frame untouched. No worker thread remains when it returns. */
VANTOREL_API uint32_t vantorel_camera_capture_capture_once(
    const vantorel_camera_capture_config* config, uint32_t timeout_ms,
    vantorel_camera_frame* frame);

/* Stops the worker, joins it and releases the handle, poisoned or not.
 * NULL answers 0. */
VANTOREL_API uint32_t vantorel_camera_capture_close(vantorel_camera_capture* capture);

/* ---- Device hot-plug ------------------------------------------------------- */

/* A hot-plug monitor: asks to be told when capture devices appear, disappear
 * or change, by polling events or through a registered callback.
 *
 * This platform has no device event source. Polling answers
 * VANTOREL_DEVICE_NOT_AVAILABLE, and a registered callback is never called:
 * its bridge thread ("vantorel-device-hotplug-bridge", which the system shows
 * as "vantorel-device") ends at once and marks the handle, so that polling
 * and registering answer VANTOREL_DEVICE_POISONED from then on. Unregister
 * and close still answer 0. */
typedef struct vantorel_device_hotplug vantorel_device_hotplug;

/* One hot-plug event (16 bytes). */
typedef struct vantorel_device_hotplug_event {
  uint32_t event_kind;  /* 0 to 3 */
  uint32_t device_kind; /* one of the monitor's filter values */
  char* device_id;      /* NUL-terminated device id, or NULL; release the
                         * record with vantorel_device_hotplug_event_free */
} vantorel_device_hotplug_event;

/* The callback a monitor would call from its bridge thread with each event
 * and the user data given at registration. Never called on this platform. */
typedef void (*vantorel_device_hotplug_callback)(const vantorel_device_hotplug_event* event,
                                                 void* user_data);

/* Opens a monitor for the device kinds kinds[0..count-1] (NULL with count 0:
 * no filter). NULL out, or NULL kinds with a nonzero count: 1. *out is set
 * to NULL first. A kind outside 0..254: 5, and nothing is made. */
VANTOREL_API uint32_t vantorel_device_hotplug_open(const int32_t* kinds, size_t count,
                                                   vantorel_device_hotplug** out);

/* The next event. Any NULL pointer 1; a marked handle 2; a registered
 * callback 12; otherwise 4 (no event source on this platform). *event and
 * *has_event are never written on this platform. */
VANTOREL_API uint32_t vantorel_device_hotplug_poll_event(vantorel_device_hotplug* monitor,
                                                         vantorel_device_hotplug_event* event,
                                                         bool* has_event);

/* Releases the record's device_id and sets it to NULL; the other fields are
 * left. NULL is ignored, and so is a record whose device_id is NULL. */
VANTOREL_API void vantorel_device_hotplug_event_free(vantorel_device_hotplug_event* event);

/* Starts the bridge thread for callback. NULL monitor or callback 1; a
 * marked handle 2; a callback already registered 11; a thread that cannot
 * start 6. */
VANTOREL_API uint32_t vantorel_device_hotplug_register_callback(
    vantorel_device_hotplug* monitor, vantorel_device_hotplug_callback callback, void* user_data);

/* Stops and joins the bridge thread (nothing to do without a callback).
 * NULL 1. Answers 0, or 10 when the bridge ended by a fault (the handle is
 * then marked). The mark is not consulted. */
VANTOREL_API uint32_t vantorel_device_hotplug_unregister_callback(vantorel_device_hotplug* monitor);

/* Unregisters as above, answers its status, and releases the handle, marked
 * or not. NULL answers 0. */
VANTOREL_API uint32_t vantorel_device_hotplug_close(vantorel_device_hotplug* monitor);

/* ---- Desktop capture -------------------------------------------------------- */

/* Screen and desktop-audio capture have no back end on this platform: the
 * configuration constructors fill their records, and every open answers an
 * error status with *out left NULL. */
/* A desktop-capture handle has the camera handle's layout (no function of
 * this platform makes one); vantorel_desktop_audio_capture is the
 * microphone's handle type (above). */
typedef struct vantorel_camera_capture vantorel_desktop_capture;

/* Passed through unchanged in a desktop-capture configuration (24 bytes). */
typedef struct vantorel_desktop_capture_extra {
  uint64_t words[3];
} vantorel_desktop_capture_extra;

/* Desktop-capture configuration (48 bytes). Only the low byte of kind is
 * read; the other fields are carried as given. */
typedef struct vantorel_desktop_capture_config {
  uint32_t kind; /* 0: screen */
  uint32_t selector;
  uint64_t source;
  uint32_t options;
  uint32_t reserved0;
  vantorel_desktop_capture_extra extra;
} vantorel_desktop_capture_config;

/* kind 0 (screen) and the four values in order; checks nothing. */
VANTOREL_API vantorel_desktop_capture_config vantorel_desktop_capture_config_screen(
    uint32_t selector, uint64_t source, uint32_t options, vantorel_desktop_capture_extra extra);

/* NULL config or out: 1. Otherwise *out is set to NULL and the answer
 * follows the low byte of kind: 0 (screen) 4, 1 3, 2 6, 3 5, 4 8, 5 7,
 * 6 13, 7 9, 8 and above 3. */
VANTOREL_API uint32_t vantorel_desktop_capture_open(const vantorel_desktop_capture_config* config,
                                                    vantorel_desktop_capture** out);

/* The polls of a desktop handle: as the camera's, but the picture goes into
 * the 88-byte record (memory 0 for a CPU picture; never refused). */
VANTOREL_API uint32_t vantorel_desktop_capture_poll_frame(vantorel_desktop_capture* capture,
                                                          vantorel_desktop_frame* frame,
                                                          bool* has_frame);
VANTOREL_API uint32_t vantorel_desktop_capture_poll_frame_blocking(
    vantorel_desktop_capture* capture, uint32_t timeout_ms, vantorel_desktop_frame* frame);

/* The camera's geometry, release and close under a second exported name. */
VANTOREL_API uint32_t vantorel_desktop_capture_geometry(vantorel_desktop_capture* capture,
                                                        uint32_t* width, uint32_t* height);
VANTOREL_API uint32_t vantorel_desktop_capture_release_frame(vantorel_desktop_capture* capture);
VANTOREL_API uint32_t vantorel_desktop_capture_close(vantorel_desktop_capture* capture);

/* ---- Desktop audio capture -------------------------------------------------- */

/* Desktop-audio (loopback) configuration (40 bytes). */
typedef struct vantorel_desktop_audio_capture_config {
  uint32_t kind;     /* 0: system loopback, 1: loopback of one process */
  uint32_t reserved; /* 0 from both constructors; see the open */
  uint32_t pid;      /* the process of a process loopback, else 0 */
  bool process_flag; /* carried as given for a process loopback, else 0 */
  uint64_t time_base_num;
  uint32_t time_base_den;
  uint32_t padding0; /* 0 */
  vantorel_sample_format sample_format; /* 2 */
  uint32_t padding1; /* 0 */
} vantorel_desktop_audio_capture_config;

/* kind 0, the time base, sample format 2, everything else 0. */
VANTOREL_API vantorel_desktop_audio_capture_config
vantorel_desktop_audio_capture_config_loopback(uint64_t time_base_num, uint32_t time_base_den);

/* kind 1, pid, process_flag, the time base, sample format 2. */
VANTOREL_API vantorel_desktop_audio_capture_config
vantorel_desktop_audio_capture_config_process_loopback(uint32_t pid, bool process_flag,
                                                       uint64_t time_base_num,
                                                       uint32_t time_base_den);

/* NULL config or out: 1. Otherwise *out is set to NULL; a nonzero reserved
 * word with an even kind answers 3, anything else 4. */
VANTOREL_API uint32_t vantorel_desktop_audio_capture_open(
    const vantorel_desktop_audio_capture_config* config, vantorel_desktop_audio_capture** out);

/* ---- GPU adapters and devices ----------------------------------------------- */

/* One element of an adapter list (40 bytes). No list is produced on this
 * platform. */
typedef struct vantorel_gpu_adapter {
  uint32_t vendor_id;
  uint32_t device_id;
  char* name; /* NUL-terminated, owned by the list */
  uint64_t memory_bytes;
  uint64_t reserved[2];
} vantorel_gpu_adapter;

/* A GPU device handle. None can be created on this platform. */
typedef struct vantorel_gpu_device vantorel_gpu_device;

/* What a GPU device stands for (24 bytes). device_kind uses the numbering of
 * the video encoder configuration's device fields: 5 is a device given by
 * handle. */
typedef struct vantorel_gpu_native_handle {
  uint32_t device_kind;
  uint32_t reserved0;
  uint64_t device_pointer;
  uint64_t device_handle;
} vantorel_gpu_native_handle;

/* NULL list or count: 1. Otherwise *list = NULL, *count = 0, and 3: there
 * is no GPU adapter enumeration on this platform. */
VANTOREL_API uint32_t vantorel_gpu_adapter_list(vantorel_gpu_adapter** list, size_t* count);

/* Releases each element's name and then the list. NULL or count 0 does
 * nothing. */
VANTOREL_API void vantorel_gpu_adapter_list_free(vantorel_gpu_adapter* list, size_t count);

/* NULL source or out: 1. Otherwise *out = NULL and 3. source is not read. */
VANTOREL_API uint32_t vantorel_gpu_device_create(const void* source, vantorel_gpu_device** out);

/* Releases a device; NULL is ignored. */
VANTOREL_API void vantorel_gpu_device_close(vantorel_gpu_device* device);

/* NULL pointer 1; a poisoned device 2; otherwise writes device_kind 5 with
 * both words 0 and answers 0. */
VANTOREL_API uint32_t vantorel_gpu_device_handle(const vantorel_gpu_device* device,
                                                 vantorel_gpu_native_handle* out);

#ifdef __cplusplus
}
#endif

#endif

/* Checks, from C, the binary layout of the device group's hot-plug, desktop
 * and GPU records, and the answers the shared library gives through them. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantorel/device.h"

#include "support/c_check.h"

/* The 48-byte capture config is kind at 0, selector at 4, source at 8, options at 16, and the
   24-byte extra at 24. */
static void check_layouts(void) {
  CHECK_EQ(sizeof(vantorel_device_hotplug_event), 16);
  CHECK_EQ(offsetof(vantorel_device_hotplug_event, event_kind), 0);
  CHECK_EQ(offsetof(vantorel_device_hotplug_event, device_kind), 4);
  CHECK_EQ(offsetof(vantorel_device_hotplug_event, device_id), 8);

  CHECK_EQ(sizeof(vantorel_desktop_capture_extra), 24);
  CHECK_EQ(sizeof(vantorel_desktop_capture_config), 48);
  CHECK_EQ(offsetof(vantorel_desktop_capture_config, kind), 0);
  CHECK_EQ(offsetof(vantorel_desktop_capture_config, selector), 4);
  CHECK_EQ(offsetof(vantorel_desktop_capture_config, source), 8);
  CHECK_EQ(offsetof(vantorel_desktop_capture_config, options), 16);
  CHECK_EQ(offsetof(vantorel_desktop_capture_config, extra), 24);

  CHECK_EQ(sizeof(vantorel_desktop_audio_capture_config), 40);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, kind), 0);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, reserved), 4);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, pid), 8);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, process_flag), 12);
  /* process_flag is one byte at 12, and time_base_num starts at 16, leaving three padding bytes. */
  CHECK_EQ(sizeof(((vantorel_desktop_audio_capture_config*)0)->process_flag), 1);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, time_base_num), 16);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, time_base_den), 24);
  CHECK_EQ(offsetof(vantorel_desktop_audio_capture_config, sample_format), 32);

  CHECK_EQ(sizeof(vantorel_desktop_frame), 88);
  CHECK_EQ(sizeof(vantorel_desktop_audio_frame), 48);

  CHECK_EQ(sizeof(vantorel_gpu_adapter), 40);
  CHECK_EQ(offsetof(vantorel_gpu_adapter, name), 8);
  CHECK_EQ(sizeof(vantorel_gpu_native_handle), 24);
  CHECK_EQ(offsetof(vantorel_gpu_native_handle, device_kind), 0);
  CHECK_EQ(offsetof(vantorel_gpu_native_handle, device_pointer), 8);
  CHECK_EQ(offsetof(vantorel_gpu_native_handle, device_handle), 16);
}

/* The library must never call this, so any call counts as a failure. */
static void never_called(const vantorel_device_hotplug_event* event, void* user_data) {
  (void)event;
  (void)user_data;
  ++failures;
}

/* open 0, poll 4, register 0, unregister 0, close 0, through the library. */
static void check_hotplug(void) {
  /* 0 and 254 are accepted kinds. 255 is refused. */
  const int32_t kinds[] = {0, 254};
  const int32_t refused[] = {255};
  vantorel_device_hotplug* monitor = NULL;
  vantorel_device_hotplug_event event;
  bool has_event = false;

  /* A refused filter leaves no monitor behind. */
  CHECK_EQ(vantorel_device_hotplug_open(refused, 1, &monitor), VANTOREL_DEVICE_INVALID_CONFIG);
  CHECK_EQ(monitor == NULL, 1);
  CHECK_EQ(vantorel_device_hotplug_open(kinds, 2, &monitor), VANTOREL_DEVICE_OK);
  if (monitor == NULL) {
    ++failures;
    return;
  }
  /* Polling with no callback registered answers NOT_AVAILABLE. */
  CHECK_EQ(vantorel_device_hotplug_poll_event(monitor, &event, &has_event),
           VANTOREL_DEVICE_NOT_AVAILABLE);
  CHECK_EQ(vantorel_device_hotplug_register_callback(monitor, never_called, NULL),
           VANTOREL_DEVICE_OK);
  CHECK_EQ(vantorel_device_hotplug_unregister_callback(monitor), VANTOREL_DEVICE_OK);
  /* The bridge has run and ended: the mark stays set. */
  CHECK_EQ(vantorel_device_hotplug_poll_event(monitor, &event, &has_event),
           VANTOREL_DEVICE_POISONED);
  /* Close still answers 0 on a marked monitor. */
  CHECK_EQ(vantorel_device_hotplug_close(monitor), VANTOREL_DEVICE_OK);
  /* Failed polls never set has_event. */
  CHECK_EQ(has_event, 0);

  /* The event free releases device_id and nulls it. A NULL event is harmless. */
  event.device_id = malloc(4);
  vantorel_device_hotplug_event_free(&event);
  CHECK_EQ(event.device_id == NULL, 1);
  vantorel_device_hotplug_event_free(NULL);
}

static void check_desktop_and_gpu(void) {
  vantorel_desktop_capture_extra extra;
  vantorel_desktop_capture_config screen;
  vantorel_desktop_audio_capture_config loopback;
  /* Both handles start pointing at locals, so a NULL after a failed open proves the open cleared
     them. */
  vantorel_desktop_capture* desktop = (vantorel_desktop_capture*)&screen;
  vantorel_desktop_audio_capture* audio = (vantorel_desktop_audio_capture*)&loopback;
  vantorel_gpu_adapter* list = NULL;
  size_t count = 5;
  vantorel_gpu_device* device = NULL;
  vantorel_desktop_frame picture;
  bool has = false;
  uint32_t width = 0, height = 0;

  memset(&extra, 0x5A, sizeof extra);
  /* The builder sets kind 0 and copies extra byte for byte. */
  screen = vantorel_desktop_capture_config_screen(1, 2, 3, extra);
  CHECK_EQ(screen.kind, 0);
  CHECK_EQ(screen.selector, 1);
  CHECK_EQ(screen.source, 2);
  CHECK_EQ(screen.options, 3);
  CHECK_EQ(memcmp(&screen.extra, &extra, sizeof extra), 0);
  CHECK_EQ(vantorel_desktop_capture_open(&screen, &desktop), VANTOREL_DEVICE_NOT_AVAILABLE);
  CHECK_EQ(desktop == NULL, 1);
  /* The calls on a desktop handle check their pointers as the camera's do. */
  CHECK_EQ(vantorel_desktop_capture_poll_frame(NULL, &picture, &has), VANTOREL_DEVICE_INVALID_ARGUMENT);
  CHECK_EQ(vantorel_desktop_capture_poll_frame_blocking(NULL, 0, &picture),
           VANTOREL_DEVICE_INVALID_ARGUMENT);
  CHECK_EQ(vantorel_desktop_capture_geometry(NULL, &width, &height),
           VANTOREL_DEVICE_INVALID_ARGUMENT);
  CHECK_EQ(vantorel_desktop_capture_release_frame(NULL), VANTOREL_DEVICE_INVALID_ARGUMENT);
  /* Closing NULL answers OK, unlike the other calls. */
  CHECK_EQ(vantorel_desktop_capture_close(NULL), VANTOREL_DEVICE_OK);

  /* The process-loopback builder sets kind 1, the pid and the F32 sample format. */
  loopback = vantorel_desktop_audio_capture_config_process_loopback(9, true, 1, 48000);
  CHECK_EQ(loopback.kind, 1);
  CHECK_EQ(loopback.pid, 9);
  CHECK_EQ(loopback.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  CHECK_EQ(vantorel_desktop_audio_capture_open(&loopback, &audio), VANTOREL_DEVICE_NOT_AVAILABLE);
  CHECK_EQ(audio == NULL, 1);
  loopback = vantorel_desktop_audio_capture_config_loopback(1, 48000);
  /* A nonzero reserved field turns the answer from NOT_AVAILABLE into UNSUPPORTED. */
  loopback.reserved = 1;
  CHECK_EQ(vantorel_desktop_audio_capture_open(&loopback, &audio), VANTOREL_DEVICE_UNSUPPORTED);

  /* count starts at 5, so reading 0 shows the call reset it. */
  CHECK_EQ(vantorel_gpu_adapter_list(&list, &count), VANTOREL_DEVICE_UNSUPPORTED);
  CHECK_EQ(list == NULL, 1);
  CHECK_EQ(count, 0);
  vantorel_gpu_adapter_list_free(NULL, 0);
  /* &count serves only as a non-null source pointer. */
  CHECK_EQ(vantorel_gpu_device_create(&count, &device), VANTOREL_DEVICE_UNSUPPORTED);
  CHECK_EQ(device == NULL, 1);
  vantorel_gpu_device_close(NULL);
}

/* Every check group runs in turn. The exit code is 1 if any check failed, with the count printed. */
int main(void) {
  check_layouts();
  check_hotplug();
  check_desktop_and_gpu();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  return 0;
}

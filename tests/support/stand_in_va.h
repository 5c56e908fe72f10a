// A stand-in VA driver for tests: a VaApi whose objects live in memory.
//
// - Displays come from a fake render-node directory (FakeRenderNodes): the
//   driver answers vaGetDisplayDRM only for descriptors of its own node
//   files, so the display probe runs for real.
// - Profiles, entry points, config attributes and image formats are
//   configurable (a typical decode and encode set by default).
// - Surfaces hold real NV12 memory of their size (packed rows: pitch =
//   width); vaGetImage copies surface to image and vaPutImage image to
//   surface, with the image layout (pitch, offsets, size) a test sets.
// - Buffers hold real memory; vaRenderPicture records every buffer as the
//   bytes of the libva struct it carries, grouped per picture (begin..end).
// - Encode contexts run an encode hook at vaEndPicture that writes the
//   coded buffer; decode contexts may run a decode hook that paints the
//   target surface.
// - A failure plan makes any call answer a status at chosen occurrences.
// - Live-object counts, a log of calls and a list of misuses (calls a real
//   driver would refuse or that leak) let tests check what the code did.
//
// One thread at a time. Only the inline checks use GoogleTest; the driver
// itself builds without it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <va/va.h>
#include <va/va_drmcommon.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/fake_render_nodes.h"
#include "va/va_api.h"

namespace vantorel::test {

// Every VaApi call, for the failure plan and the call log.
enum class VaCall : uint8_t {
  GetDisplayDrm,
  Initialize,
  Terminate,
  QueryConfigProfiles,
  QueryConfigEntrypoints,
  GetConfigAttributes,
  QueryImageFormats,
  CreateConfig,
  DestroyConfig,
  CreateSurfaces,
  DestroySurfaces,
  CreateContext,
  DestroyContext,
  CreateBuffer,
  DestroyBuffer,
  MapBuffer,
  UnmapBuffer,
  BeginPicture,
  RenderPicture,
  EndPicture,
  SyncSurface,
  CreateImage,
  DestroyImage,
  GetImage,
  PutImage,
  ExportSurfaceHandle,
};
inline constexpr std::size_t kVaCallCount =
    static_cast<std::size_t>(VaCall::ExportSurfaceHandle) + 1;
// libva's name of the call ("vaCreateSurfaces").
const char* va_call_name(VaCall call);

// Objects made and not yet destroyed. A display counts from vaGetDisplayDRM
// until vaTerminate; an image's own buffer counts with the image, not among
// the buffers.
struct LiveCounts {
  int displays = 0;
  int configs = 0;
  int contexts = 0;
  int surfaces = 0;
  int buffers = 0;
  int images = 0;
  int mapped = 0;  // buffers (image buffers too) mapped and not unmapped
  friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};
std::ostream& operator<<(std::ostream& out, const LiveCounts& counts);

// One buffer as vaRenderPicture saw it: its type, element size and count,
// and a copy of its bytes (size x count).
struct RecordedBuffer {
  VABufferID id = VA_INVALID_ID;
  VABufferType type = VAPictureParameterBufferType;
  uint32_t size = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;

  // Element `index` as the libva struct T. A size that is not sizeof(T)
  // fails the test and answers a zeroed T.
  template <class T>
  T as(std::size_t index = 0) const {
    T value{};
    if (size != sizeof(T) || index >= count) {
      ADD_FAILURE() << "recorded buffer of type " << type << " holds " << count << " x " << size
                    << " bytes, not element " << index << " of " << sizeof(T);
      return value;
    }
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
  }
};

// One picture: everything rendered between vaBeginPicture and vaEndPicture
// on one context.
struct RecordedPicture {
  VAContextID context = VA_INVALID_ID;
  VAProfile profile = VAProfileNone;
  VAEntrypoint entrypoint = VAEntrypointVLD;
  VASurfaceID target = VA_INVALID_SURFACE;
  bool ended = false;  // vaEndPicture succeeded
  std::vector<RecordedBuffer> buffers;

  // The `nth` buffer of `type` (0 = the first), or null.
  const RecordedBuffer* find(VABufferType type, std::size_t nth = 0) const;
  std::size_t count(VABufferType type) const;
  // The `nth` buffer of `type` as T; a missing buffer fails the test.
  template <class T>
  T param(VABufferType type, std::size_t nth = 0) const {
    const RecordedBuffer* buffer = find(type, nth);
    if (buffer == nullptr) {
      ADD_FAILURE() << "no buffer of type " << type << " (#" << nth << ") in the picture";
      return T{};
    }
    return buffer->as<T>();
  }
};

// The memory of a live surface: packed NV12, `height` luma rows of `width`
// bytes, then (height + 1) / 2 rows of interleaved chroma.
struct SurfaceView {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
  std::span<uint8_t> bytes;  // both planes
};

// The coded buffer of an encode picture as the encode hook fills it. When
// the code maps it, the driver hands out one VACodedBufferSegment per entry
// of `segments`, linked in order.
struct CodedOutput {
  uint32_t capacity = 0;                           // size x count it was created with
  std::vector<std::vector<uint8_t>> segments{{}};  // bytes of each segment
  uint32_t status = 0;                             // status word of the first segment
  bool cycle = false;                              // the last segment links back to the first
  std::map<std::size_t, uint32_t> claimed_sizes;   // segment -> size reported instead of its own

  // Appends to the last segment.
  void write(std::span<const uint8_t> data) {
    segments.back().insert(segments.back().end(), data.begin(), data.end());
  }
  // Following writes go to a new segment.
  void next_segment() { segments.emplace_back(); }
  std::size_t total() const;
};

// What the encode hook gets at vaEndPicture on an encode context: the
// picture's recorded buffers, the source surface (the vaBeginPicture
// target) and the coded buffer the picture parameters name. Its answer is
// vaEndPicture's.
struct EncodeRequest {
  const RecordedPicture& picture;
  SurfaceView source;
  CodedOutput& coded;
};
using EncodeHook = std::function<VAStatus(EncodeRequest&)>;
// Run at vaEndPicture on a decode context with the target surface.
using DecodeHook = std::function<void(const RecordedPicture&, SurfaceView target)>;

// How vaCreateImage lays out an image of width w and height h:
// pitch = round_up(w' + pitch_padding, pitch_alignment) with w' = w -
// width_shrink, plane 0 at offset0, plane 1 right after plane 0's h' rows
// plus plane_gap, data size = the end of plane 1's (h' + 1) / 2 rows plus
// size_adjust (negative: a short image).
struct ImageLayout {
  uint32_t pitch_padding = 0;
  uint32_t pitch_alignment = 1;
  uint32_t offset0 = 0;
  uint32_t plane_gap = 0;
  int64_t size_adjust = 0;
  uint32_t width_shrink = 0;   // the image comes back narrower than asked
  uint32_t height_shrink = 0;  // ... or lower
};

// What vaExportSurfaceHandle reports. Object descriptors are memfds holding
// the surface's planes (object 0 the luma plane, or both planes when there
// is one object; object 1 the chroma plane), dups of /dev/null, or -1.
enum class ExportFd : uint8_t { Memfd, DevNull, Invalid };
struct ExportShape {
  uint32_t objects = 1;
  uint32_t layers = 1;
  uint32_t planes = 2;  // planes of each layer
  std::array<ExportFd, 4> fds{ExportFd::Memfd, ExportFd::Memfd, ExportFd::Memfd, ExportFd::Memfd};
  uint64_t modifier = 0;
};

// What happened to one display the driver handed out.
struct DisplayRecord {
  int node = -1;  // index of the render node (0: renderD128)
  int fd = -1;
  bool fd_cloexec = false;   // the descriptor was close-on-exec
  bool silenced = false;     // null error and info callbacks set before vaInitialize
  bool initialized = false;  // vaInitialize succeeded
  bool terminated = false;
  bool fd_open_at_terminate = false;  // the node's descriptor was still open at vaTerminate
};

// One vaExportSurfaceHandle answered with success.
struct ExportRecord {
  VASurfaceID surface = VA_INVALID_SURFACE;
  uint32_t mem_type = 0;
  uint32_t flags = 0;
  std::vector<int> fds;  // the descriptors handed out (the caller owns them)
};

// One call as the log keeps it: the object id it made or named (display
// calls: the display's index) and its answer.
struct CallRecord {
  VaCall call;
  uint32_t id;
  VAStatus status;
};

class StandInVa final : public va::VaApi {
 public:
  explicit StandInVa(int render_nodes = 1);
  ~StandInVa() override;

  // The platform a test passes to an open function: this driver over its
  // own render-node directory.
  va::VaPlatform platform() { return va::VaPlatform{this, nodes_.dir()}; }
  FakeRenderNodes& nodes() { return nodes_; }

  // --- capabilities ---------------------------------------------------
  void clear_profiles() { profiles_.clear(); }
  // Adds (or replaces) a profile with its entry points; every pair gets the
  // default attributes (RTFormat YUV 4:2:0; encode entry points also
  // RateControl CQP|CBR|VBR, EncPackedHeaders sequence|picture|slice,
  // EncMaxRefFrames 1, EncMaxSlices 1).
  void add_profile(VAProfile profile, std::vector<VAEntrypoint> entrypoints);
  void remove_profile(VAProfile profile);
  // The value vaGetConfigAttributes reports for one attribute (and that
  // vaCreateConfig accepts); VA_ATTRIB_NOT_SUPPORTED removes it.
  void set_attribute(VAProfile profile, VAEntrypoint entrypoint, VAConfigAttribType type,
                     uint32_t value);
  void set_image_formats(std::vector<VAImageFormat> formats) { formats_ = std::move(formats); }
  static VAImageFormat nv12_format();
  void set_image_layout(const ImageLayout& layout) { layout_ = layout; }
  void set_export_shape(const ExportShape& shape) { export_shape_ = shape; }
  // Largest surface or image accepted (4096 x 4096 by default); larger
  // answers VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED.
  void set_max_size(uint32_t width, uint32_t height) {
    max_width_ = width;
    max_height_ = height;
  }
  void set_encode_hook(EncodeHook hook) { encode_hook_ = std::move(hook); }
  void set_decode_hook(DecodeHook hook) { decode_hook_ = std::move(hook); }
  // Whether pictures are kept for pictures() (on by default; benchmarks
  // turn it off).
  void set_recording(bool on) { recording_ = on; }

  // --- failure plan ---------------------------------------------------
  // Occurrences count every call of a kind since the driver was made,
  // from 1. A planned call does nothing and answers `status`
  // (vaGetDisplayDRM answers null).
  void fail(VaCall call, int occurrence, VAStatus status = VA_STATUS_ERROR_OPERATION_FAILED);
  // Every call of the kind from `occurrence` on.
  void fail_from(VaCall call, int occurrence, VAStatus status = VA_STATUS_ERROR_OPERATION_FAILED);
  // The next call of the kind.
  void fail_next(VaCall call, VAStatus status = VA_STATUS_ERROR_OPERATION_FAILED) {
    fail(call, calls(call) + 1, status);
  }
  void clear_failures() { plan_.clear(); }
  // Calls of the kind made so far (planned failures included).
  int calls(VaCall call) const { return counts_[static_cast<std::size_t>(call)]; }
  const std::vector<CallRecord>& call_log() const { return log_; }
  // The calls of the log in order, without ids and answers.
  std::vector<VaCall> call_sequence() const;

  // --- observation ----------------------------------------------------
  LiveCounts live() const;
  // For EXPECT_TRUE: the live counts when any is not zero. (Defined here so
  // that the driver's own code needs no test framework: a fuzz target can
  // build it.)
  testing::AssertionResult nothing_live() const {
    const LiveCounts counts = live();
    if (counts == LiveCounts{}) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "live VA objects: " << counts;
  }
  const std::vector<DisplayRecord>& displays() const { return display_records_; }
  const std::vector<RecordedPicture>& pictures() const { return pictures_; }
  void clear_pictures() { pictures_.clear(); }
  const std::vector<ExportRecord>& exports() const { return exports_; }
  // Calls a real driver would refuse or that leave something behind, as
  // text ("vaDestroySurfaces: surface 16 is a render target of live
  // context 8192").
  const std::vector<std::string>& misuse() const { return misuse_; }
  // A live surface's memory; empty view for an unknown id.
  SurfaceView surface(VASurfaceID id);
  // The attributes a live surface or config was made with.
  std::vector<VASurfaceAttrib> surface_attributes(VASurfaceID id) const;
  std::vector<VAConfigAttrib> config_attributes(VAConfigID id) const;
  // The DRM PRIME description a surface was imported from, if it was.
  std::optional<VADRMPRIMESurfaceDescriptor> import_of(VASurfaceID id) const;
  // Ids of the live surfaces, in creation order.
  std::vector<VASurfaceID> live_surfaces() const;

  // --- VaApi ----------------------------------------------------------
  VADisplay get_display_drm(int fd) override;
  void set_error_callback(VADisplay dpy, VAMessageCallback callback, void* context) override;
  void set_info_callback(VADisplay dpy, VAMessageCallback callback, void* context) override;
  VAStatus initialize(VADisplay dpy, int* major, int* minor) override;
  VAStatus terminate(VADisplay dpy) override;
  int max_num_profiles(VADisplay dpy) override;
  int max_num_entrypoints(VADisplay dpy) override;
  int max_num_config_attributes(VADisplay dpy) override;
  int max_num_image_formats(VADisplay dpy) override;
  VAStatus query_config_profiles(VADisplay dpy, VAProfile* profiles, int* count) override;
  VAStatus query_config_entrypoints(VADisplay dpy, VAProfile profile, VAEntrypoint* entrypoints,
                                    int* count) override;
  VAStatus get_config_attributes(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                 VAConfigAttrib* attributes, int count) override;
  VAStatus query_image_formats(VADisplay dpy, VAImageFormat* formats, int* count) override;
  VAStatus create_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                         VAConfigAttrib* attributes, int count, VAConfigID* config) override;
  VAStatus destroy_config(VADisplay dpy, VAConfigID config) override;
  VAStatus create_surfaces(VADisplay dpy, unsigned int format, unsigned int width,
                           unsigned int height, VASurfaceID* surfaces, unsigned int count,
                           VASurfaceAttrib* attributes, unsigned int attribute_count) override;
  VAStatus destroy_surfaces(VADisplay dpy, VASurfaceID* surfaces, int count) override;
  VAStatus create_context(VADisplay dpy, VAConfigID config, int width, int height, int flag,
                          VASurfaceID* render_targets, int target_count,
                          VAContextID* context) override;
  VAStatus destroy_context(VADisplay dpy, VAContextID context) override;
  VAStatus create_buffer(VADisplay dpy, VAContextID context, VABufferType type, unsigned int size,
                         unsigned int count, void* data, VABufferID* buffer) override;
  VAStatus destroy_buffer(VADisplay dpy, VABufferID buffer) override;
  VAStatus map_buffer(VADisplay dpy, VABufferID buffer, void** data) override;
  VAStatus unmap_buffer(VADisplay dpy, VABufferID buffer) override;
  VAStatus begin_picture(VADisplay dpy, VAContextID context, VASurfaceID target) override;
  VAStatus render_picture(VADisplay dpy, VAContextID context, VABufferID* buffers,
                          int count) override;
  VAStatus end_picture(VADisplay dpy, VAContextID context) override;
  VAStatus sync_surface(VADisplay dpy, VASurfaceID surface) override;
  VAStatus create_image(VADisplay dpy, VAImageFormat* format, int width, int height,
                        VAImage* image) override;
  VAStatus destroy_image(VADisplay dpy, VAImageID image) override;
  VAStatus get_image(VADisplay dpy, VASurfaceID surface, int x, int y, unsigned int width,
                     unsigned int height, VAImageID image) override;
  VAStatus put_image(VADisplay dpy, VASurfaceID surface, VAImageID image, int src_x, int src_y,
                     unsigned int src_width, unsigned int src_height, int dest_x, int dest_y,
                     unsigned int dest_width, unsigned int dest_height) override;
  VAStatus export_surface_handle(VADisplay dpy, VASurfaceID surface, uint32_t mem_type,
                                 uint32_t flags, void* descriptor) override;

 private:
  struct Display;
  struct Config;
  struct Surface;
  struct Context;
  struct Buffer;
  struct Image;
  struct Planned {
    VaCall call;
    int first;
    int last;
    VAStatus status;
  };
  using ProfileKey = std::pair<VAProfile, VAEntrypoint>;

  std::optional<VAStatus> planned(VaCall call);
  VAStatus answer(VaCall call, uint32_t id, VAStatus status);
  // Counts the call and answers a planned failure or an unusable display;
  // nothing (with `display` set) when the call goes ahead.
  std::optional<VAStatus> enter(VaCall call, VADisplay dpy, uint32_t id, Display*& display);
  void note_misuse(VaCall call, std::string text);
  // The display behind `dpy` if it is initialised and not terminated.
  Display* usable(VADisplay dpy);
  Surface* find_surface(Display* display, VASurfaceID id);
  Buffer* find_buffer(Display* display, VABufferID id);
  int display_index(VADisplay dpy) const;
  int live_objects_of(int display) const;
  const std::map<VAConfigAttribType, uint32_t>* attributes_of(VAProfile profile,
                                                              VAEntrypoint entrypoint) const;
  VAStatus run_encode_hook(Context& context, RecordedPicture& picture);
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    std::size_t size = 0;
  };
  // Image storage without zeroing, reused between images of one size.
  Block take_block(std::size_t size);
  void give_block(Block&& block);

  FakeRenderNodes nodes_;
  std::vector<std::pair<VAProfile, std::vector<VAEntrypoint>>> profiles_;
  std::map<ProfileKey, std::map<VAConfigAttribType, uint32_t>> attributes_;
  std::vector<VAImageFormat> formats_;
  ImageLayout layout_;
  ExportShape export_shape_;
  uint32_t max_width_ = 4096;
  uint32_t max_height_ = 4096;
  EncodeHook encode_hook_;
  DecodeHook decode_hook_;
  bool recording_ = true;

  std::vector<Planned> plan_;
  std::array<int, kVaCallCount> counts_{};
  std::vector<CallRecord> log_;
  std::vector<std::string> misuse_;

  std::vector<std::unique_ptr<Display>> displays_;
  std::vector<DisplayRecord> display_records_;
  std::unordered_map<VAConfigID, std::unique_ptr<Config>> configs_;
  std::map<VASurfaceID, std::unique_ptr<Surface>> surfaces_;
  std::unordered_map<VAContextID, std::unique_ptr<Context>> contexts_;
  std::unordered_map<VABufferID, std::unique_ptr<Buffer>> buffers_;
  std::unordered_map<VAImageID, std::unique_ptr<Image>> images_;
  uint32_t next_config_ = 0x1000;
  uint32_t next_context_ = 0x2000;
  uint32_t next_image_ = 0x3000;
  uint32_t next_surface_ = 0x10;
  uint32_t next_buffer_ = 0x10000;
  uint64_t next_serial_ = 0;
  std::vector<RecordedPicture> pictures_;
  std::vector<ExportRecord> exports_;
  std::vector<Block> spare_blocks_;                // image storage kept for reuse
  std::vector<std::vector<uint8_t>> spare_coded_;  // coded segment storage kept for reuse
};

}  // namespace vantorel::test

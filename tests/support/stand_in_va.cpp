#include "support/stand_in_va.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <sstream>

namespace vantorel::test {

// ---------------------------------------------------------------------------
// Small records

const char* va_call_name(VaCall call) {
  // The array is indexed by the call's enum value, so its entries must stay in VaCall's order and
  // there must be kVaCallCount of them.
  static constexpr const char* kNames[kVaCallCount] = {"vaGetDisplayDRM",
                                                       "vaInitialize",
                                                       "vaTerminate",
                                                       "vaQueryConfigProfiles",
                                                       "vaQueryConfigEntrypoints",
                                                       "vaGetConfigAttributes",
                                                       "vaQueryImageFormats",
                                                       "vaCreateConfig",
                                                       "vaDestroyConfig",
                                                       "vaCreateSurfaces",
                                                       "vaDestroySurfaces",
                                                       "vaCreateContext",
                                                       "vaDestroyContext",
                                                       "vaCreateBuffer",
                                                       "vaDestroyBuffer",
                                                       "vaMapBuffer",
                                                       "vaUnmapBuffer",
                                                       "vaBeginPicture",
                                                       "vaRenderPicture",
                                                       "vaEndPicture",
                                                       "vaSyncSurface",
                                                       "vaCreateImage",
                                                       "vaDestroyImage",
                                                       "vaGetImage",
                                                       "vaPutImage",
                                                       "vaExportSurfaceHandle"};
  return kNames[static_cast<std::size_t>(call)];
}

// Prints every live count in one fixed order, so a failed test can show a whole LiveCounts value
// in its message.
std::ostream& operator<<(std::ostream& out, const LiveCounts& c) {
  return out << "{displays " << c.displays << ", configs " << c.configs << ", contexts "
             << c.contexts << ", surfaces " << c.surfaces << ", buffers " << c.buffers
             << ", images " << c.images << ", mapped " << c.mapped << "}";
}

// Walks the buffers in render order and answers the `nth` one (counting from 0) of `type`; with
// types [slice, picture, slice], find(slice, 1) answers the third buffer, and null when fewer than
// nth + 1 of that type were rendered.
const RecordedBuffer* RecordedPicture::find(VABufferType type, std::size_t nth) const {
  for (const RecordedBuffer& buffer : buffers) {
    if (buffer.type != type) continue;
    if (nth == 0) return &buffer;
    --nth;
  }
  return nullptr;
}

std::size_t RecordedPicture::count(VABufferType type) const {
  return static_cast<std::size_t>(
      std::count_if(buffers.begin(), buffers.end(),
                    [type](const RecordedBuffer& buffer) { return buffer.type == type; }));
}

// Adds the real byte lengths of the segments; sizes claimed in claimed_sizes do not count here.
std::size_t CodedOutput::total() const {
  std::size_t sum = 0;
  for (const auto& segment : segments) sum += segment.size();
  return sum;
}

// ---------------------------------------------------------------------------
// Driver objects

struct StandInVa::Display {
  // The node index nodes_ gave the descriptor at vaGetDisplayDRM; terminate compares it with the
  // descriptor's node then to tell whether the descriptor was still open.
  int node = -1;
  int fd = -1;
  // Set when the error callback is set to null; initialize records the display as silenced only
  // when both this and info_silenced hold.
  bool error_silenced = false;
  bool info_silenced = false;
  // Set by a successful initialize; enter refuses a display until then, and terminated makes it
  // refuse it again for good.
  bool initialized = false;
  bool terminated = false;
};

struct StandInVa::Config {
  // The index of the owning display in displays_; destroy_config and create_context compare it
  // with the caller's display.
  int display = 0;
  VAProfile profile = VAProfileNone;
  VAEntrypoint entrypoint = VAEntrypointVLD;
  // The attributes as the caller asked for them in create_config, each already checked against
  // what the driver offers.
  std::vector<VAConfigAttrib> attributes;
};

struct StandInVa::Surface {
  int display = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Luma of width x height bytes, then (height + 1) / 2 rows of interleaved UV, each width bytes;
  // rows are packed, so the pitch is the width. A 5 x 3 surface holds 15 + 5 x 2 = 25 bytes.
  std::vector<uint8_t> nv12;
  std::vector<VASurfaceAttrib> attributes;
  // The descriptor a DRM PRIME 2 import was made from, kept so a test can inspect it.
  std::optional<VADRMPRIMESurfaceDescriptor> import;

  std::size_t luma_size() const { return std::size_t{width} * height; }
  // Rounds up so an odd height still gets chroma for its last row: height 3 gives 2 chroma rows.
  uint32_t chroma_rows() const { return (height + 1) / 2; }
  // The view points into nv12, so it holds only while the surface lives.
  SurfaceView view() {
    return SurfaceView{width, height, nv12.data(), nv12.data() + luma_size(),
                       std::span<uint8_t>(nv12)};
  }
};

struct StandInVa::Context {
  int display = 0;
  VAConfigID config = VA_INVALID_ID;
  uint32_t width = 0;
  uint32_t height = 0;
  // The render targets given at create_context; destroy_surfaces notes a misuse when one of them
  // is destroyed while the context lives.
  std::vector<VASurfaceID> targets;
  // Set by begin_picture and cleared by end_picture; render_picture appends to it and refuses when
  // it is empty.
  std::optional<RecordedPicture> current;
};

struct StandInVa::Buffer {
  int display = 0;
  VAContextID context = VA_INVALID_ID;
  VABufferType type = VAPictureParameterBufferType;
  uint32_t size = 0;
  uint32_t count = 0;
  // A creation number that only grows; run_encode_hook takes the coded buffer with the highest
  // serial when the picture parameters name none.
  uint64_t serial = 0;
  std::vector<uint8_t> owned;  // parameter and slice buffers
  // For an image's buffer this points into the image's block, so it is valid only until
  // destroy_image gives the block back.
  uint8_t* bytes = nullptr;    // the buffer's memory: `owned`, or an image's block
  std::size_t length = 0;
  // Set only for the buffer an image owns; such buffers are left out of the live buffer counts and
  // refused by destroy_buffer and render_picture.
  VAImageID image = VA_INVALID_ID;  // the image this buffer belongs to
  bool mapped = false;
  std::unique_ptr<CodedOutput> coded;  // VAEncCodedBufferType only
  // Built on each map; it is kept in the buffer because the pointer handed to the caller and each
  // segment's next point into it.
  std::vector<VACodedBufferSegment> segments;
};

struct StandInVa::Image {
  int display = 0;
  // The description handed to the caller; its buf is the id of the Buffer entry that exposes the
  // block.
  VAImage image{};
  Block block;
};

namespace {

bool is_encode(VAEntrypoint entrypoint) {
  return entrypoint == VAEntrypointEncSlice || entrypoint == VAEntrypointEncSliceLP ||
         entrypoint == VAEntrypointEncPicture;
}

// Every entrypoint offers YUV 4:2:0 surfaces; encode entrypoints also offer three rate-control
// modes, all three packed headers, one reference frame and one slice.
std::map<VAConfigAttribType, uint32_t> default_attributes(VAEntrypoint entrypoint) {
  std::map<VAConfigAttribType, uint32_t> attributes{{VAConfigAttribRTFormat, VA_RT_FORMAT_YUV420}};
  if (is_encode(entrypoint)) {
    attributes[VAConfigAttribRateControl] = VA_RC_CQP | VA_RC_CBR | VA_RC_VBR;
    attributes[VAConfigAttribEncPackedHeaders] =
        VA_ENC_PACKED_HEADER_SEQUENCE | VA_ENC_PACKED_HEADER_PICTURE | VA_ENC_PACKED_HEADER_SLICE;
    attributes[VAConfigAttribEncMaxRefFrames] = 1;
    attributes[VAConfigAttribEncMaxSlices] = 1;
  }
  return attributes;
}

// Rows of `row_bytes` at `offset` + r x `pitch` that lie inside `size`
// bytes, at most `rows`.
uint32_t rows_inside(std::size_t size, std::size_t offset, std::size_t pitch, std::size_t row_bytes,
                     uint32_t rows) {
  // The offset check comes first so size - offset cannot wrap; a region too short for even one row
  // gives 0.
  if (rows == 0 || offset > size || size - offset < row_bytes) return 0;
  // With pitch 0 every row lies at the same place, so if one fits all of them do.
  if (pitch == 0) return rows;
  // Counts the rows whose last byte lies inside: size 100, offset 10, pitch 20, row_bytes 16 gives
  // (100 - 10 - 16) / 20 + 1 = 4, the fourth row ending at byte 86 and a fifth at 106.
  const std::size_t fit = (size - offset - row_bytes) / pitch + 1;
  return static_cast<uint32_t>(std::min<std::size_t>(rows, fit));
}

// Copies `rows` rows of `row_bytes`; one memcpy when both sides are packed.
void copy_rows(uint8_t* dst, std::size_t dst_pitch, const uint8_t* src, std::size_t src_pitch,
               std::size_t row_bytes, uint32_t rows) {
  if (rows == 0 || row_bytes == 0) return;
  if (dst_pitch == row_bytes && src_pitch == row_bytes) {
    std::memcpy(dst, src, row_bytes * rows);
    return;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + r * dst_pitch, src + r * src_pitch, row_bytes);
  }
}

// Answers a close-on-exec memfd holding `content`, or -1 when memfd_create fails; the caller owns
// the descriptor.
int memfd_with(std::span<const uint8_t> content) {
  const int fd = ::memfd_create("vantorel-stand-in-surface", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A failed or empty write ends the loop, and the descriptor is still answered, holding only
    // what was written so far.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

// Six profiles are offered, each with default attributes; AV1 only decodes, the others decode and
// encode. NV12 is the only image format.
StandInVa::StandInVa(int render_nodes) : nodes_(render_nodes) {
  add_profile(VAProfileH264ConstrainedBaseline, {VAEntrypointVLD, VAEntrypointEncSlice});
  add_profile(VAProfileH264Main, {VAEntrypointVLD, VAEntrypointEncSlice});
  add_profile(VAProfileH264High, {VAEntrypointVLD, VAEntrypointEncSlice});
  add_profile(VAProfileHEVCMain, {VAEntrypointVLD, VAEntrypointEncSlice});
  add_profile(VAProfileVP9Profile0, {VAEntrypointVLD, VAEntrypointEncSlice});
  add_profile(VAProfileAV1Profile0, {VAEntrypointVLD});
  formats_ = {nv12_format()};
}

StandInVa::~StandInVa() = default;

VAImageFormat StandInVa::nv12_format() {
  VAImageFormat format{};
  format.fourcc = VA_FOURCC_NV12;
  format.byte_order = VA_LSB_FIRST;
  format.bits_per_pixel = 12;
  return format;
}

void StandInVa::add_profile(VAProfile profile, std::vector<VAEntrypoint> entrypoints) {
  // Removing first makes a second add replace the profile's entrypoints instead of listing the
  // profile twice; the re-added profile moves to the end of the query order.
  remove_profile(profile);
  for (VAEntrypoint entrypoint : entrypoints) {
    // The attributes of each listed entrypoint go back to the defaults, dropping earlier
    // set_attribute changes for them.
    attributes_[{profile, entrypoint}] = default_attributes(entrypoint);
  }
  profiles_.emplace_back(profile, std::move(entrypoints));
}

void StandInVa::remove_profile(VAProfile profile) {
  // Only the listing is dropped; attributes_ keeps its entries, but attributes_of answers null for
  // an unlisted profile, so they have no effect until the profile is added again.
  std::erase_if(profiles_, [profile](const auto& entry) { return entry.first == profile; });
}

void StandInVa::set_attribute(VAProfile profile, VAEntrypoint entrypoint, VAConfigAttribType type,
                              uint32_t value) {
  auto& attributes = attributes_[{profile, entrypoint}];
  // Setting VA_ATTRIB_NOT_SUPPORTED removes the attribute, so get_config_attributes then answers
  // it as unsupported and create_config refuses a request for it.
  if (value == VA_ATTRIB_NOT_SUPPORTED) {
    attributes.erase(type);
  } else {
    attributes[type] = value;
  }
}

// Null when the profile is not listed or the entrypoint is not in its list, which the callers turn
// into UNSUPPORTED_PROFILE or UNSUPPORTED_ENTRYPOINT; a listed pair without an attribute map
// answers an empty map.
const std::map<VAConfigAttribType, uint32_t>* StandInVa::attributes_of(
    VAProfile profile, VAEntrypoint entrypoint) const {
  for (const auto& [listed, entrypoints] : profiles_) {
    if (listed != profile) continue;
    if (std::find(entrypoints.begin(), entrypoints.end(), entrypoint) == entrypoints.end()) {
      return nullptr;
    }
    auto found = attributes_.find({profile, entrypoint});
    static const std::map<VAConfigAttribType, uint32_t> kNone;
    return found == attributes_.end() ? &kNone : &found->second;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Failure plan, log and misuse

void StandInVa::fail(VaCall call, int occurrence, VAStatus status) {
  // Occurrences count from 1, since planned counts a call before comparing: fail(call, 2, status)
  // fails only the second call of that kind.
  plan_.push_back({call, occurrence, occurrence, status});
}

void StandInVa::fail_from(VaCall call, int occurrence, VAStatus status) {
  // Fails the given occurrence and every later one of that kind.
  plan_.push_back({call, occurrence, std::numeric_limits<int>::max(), status});
}

// Every call of the kind is counted, including ones that are then refused for another reason; when
// plan entries overlap, the one added first wins.
std::optional<VAStatus> StandInVa::planned(VaCall call) {
  const int n = ++counts_[static_cast<std::size_t>(call)];
  for (const Planned& entry : plan_) {
    if (entry.call == call && n >= entry.first && n <= entry.last) return entry.status;
  }
  return std::nullopt;
}

// Every answered call lands in the log with the id it concerned, so call_sequence and tests see
// failed calls too.
VAStatus StandInVa::answer(VaCall call, uint32_t id, VAStatus status) {
  log_.push_back({call, id, status});
  return status;
}

void StandInVa::note_misuse(VaCall call, std::string text) {
  misuse_.push_back(std::string(va_call_name(call)) + ": " + std::move(text));
}

std::vector<VaCall> StandInVa::call_sequence() const {
  std::vector<VaCall> sequence;
  sequence.reserve(log_.size());
  for (const CallRecord& record : log_) sequence.push_back(record.call);
  return sequence;
}

// Answers a status when the call must stop, or nullopt with `display` set when it may go on. The
// planned failure is checked before the display, so an occurrence is used up even by a call on a
// bad display.
std::optional<VAStatus> StandInVa::enter(VaCall call, VADisplay dpy, uint32_t id,
                                         Display*& display) {
  if (auto status = planned(call)) return answer(call, id, *status);
  display = usable(dpy);
  if (display != nullptr) return std::nullopt;
  note_misuse(call, "object " + std::to_string(id) + " on an unknown or terminated display");
  return answer(call, id, VA_STATUS_ERROR_INVALID_DISPLAY);
}

// ---------------------------------------------------------------------------
// Observation

LiveCounts StandInVa::live() const {
  // Terminated displays are not counted, but objects they left behind still are; buffers owned by
  // images are left out of `buffers`, while `mapped` counts every mapped buffer, image buffers
  // included.
  LiveCounts counts;
  for (const auto& display : displays_) counts.displays += display->terminated ? 0 : 1;
  counts.configs = static_cast<int>(configs_.size());
  counts.contexts = static_cast<int>(contexts_.size());
  counts.surfaces = static_cast<int>(surfaces_.size());
  counts.images = static_cast<int>(images_.size());
  for (const auto& [id, buffer] : buffers_) {
    counts.buffers += buffer->image == VA_INVALID_ID ? 1 : 0;
    counts.mapped += buffer->mapped ? 1 : 0;
  }
  return counts;
}

// An unknown id answers an empty SurfaceView rather than failing.
SurfaceView StandInVa::surface(VASurfaceID id) {
  auto found = surfaces_.find(id);
  return found == surfaces_.end() ? SurfaceView{} : found->second->view();
}

std::vector<VASurfaceAttrib> StandInVa::surface_attributes(VASurfaceID id) const {
  auto found = surfaces_.find(id);
  return found == surfaces_.end() ? std::vector<VASurfaceAttrib>{} : found->second->attributes;
}

std::vector<VAConfigAttrib> StandInVa::config_attributes(VAConfigID id) const {
  auto found = configs_.find(id);
  return found == configs_.end() ? std::vector<VAConfigAttrib>{} : found->second->attributes;
}

std::optional<VADRMPRIMESurfaceDescriptor> StandInVa::import_of(VASurfaceID id) const {
  auto found = surfaces_.find(id);
  if (found == surfaces_.end()) return std::nullopt;
  return found->second->import;
}

std::vector<VASurfaceID> StandInVa::live_surfaces() const {
  std::vector<VASurfaceID> ids;
  for (const auto& [id, surface] : surfaces_) ids.push_back(id);
  return ids;
}

// ---------------------------------------------------------------------------
// Lookups

int StandInVa::display_index(VADisplay dpy) const {
  // displays_ only grows in this code and terminated displays stay in it, so an index found here
  // stays valid.
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    if (displays_[i].get() == dpy) return static_cast<int>(i);
  }
  return -1;
}

StandInVa::Display* StandInVa::usable(VADisplay dpy) {
  const int index = display_index(dpy);
  if (index < 0) return nullptr;
  Display* display = displays_[static_cast<std::size_t>(index)].get();
  // Null also for a display that exists but was never initialized or is already terminated.
  return display->initialized && !display->terminated ? display : nullptr;
}

StandInVa::Surface* StandInVa::find_surface(Display* display, VASurfaceID id) {
  auto found = surfaces_.find(id);
  if (found == surfaces_.end()) return nullptr;
  const int index = display_index(display);
  // A surface of another display counts as not found, so each call sees only its own display's
  // objects.
  return found->second->display == index ? found->second.get() : nullptr;
}

StandInVa::Buffer* StandInVa::find_buffer(Display* display, VABufferID id) {
  auto found = buffers_.find(id);
  if (found == buffers_.end()) return nullptr;
  return found->second->display == display_index(display) ? found->second.get() : nullptr;
}

int StandInVa::live_objects_of(int display) const {
  int count = 0;
  for (const auto& [id, o] : configs_) count += o->display == display;
  for (const auto& [id, o] : surfaces_) count += o->display == display;
  for (const auto& [id, o] : contexts_) count += o->display == display;
  // Image buffers are left out because destroying the image frees them.
  for (const auto& [id, o] : buffers_) count += o->display == display && o->image == VA_INVALID_ID;
  for (const auto& [id, o] : images_) count += o->display == display;
  return count;
}

// Reuses a spare block of exactly `size` bytes, which still holds an earlier image's bytes;
// otherwise the new block is left uninitialized. At least one byte is allocated, but the block
// records the size asked for, so a zero-size image has a zero-length block.
StandInVa::Block StandInVa::take_block(std::size_t size) {
  for (auto it = spare_blocks_.begin(); it != spare_blocks_.end(); ++it) {
    if (it->size == size) {
      Block block = std::move(*it);
      spare_blocks_.erase(it);
      return block;
    }
  }
  return Block{std::make_unique_for_overwrite<uint8_t[]>(std::max<std::size_t>(size, 1)), size};
}

void StandInVa::give_block(Block&& block) {
  // At most four spare blocks are kept; a fifth pushes out the oldest.
  if (spare_blocks_.size() >= 4) spare_blocks_.erase(spare_blocks_.begin());
  spare_blocks_.push_back(std::move(block));
}

// ---------------------------------------------------------------------------
// Displays

VADisplay StandInVa::get_display_drm(int fd) {
  // A planned failure answers null like libva's refusal and is logged with no display id.
  if (planned(VaCall::GetDisplayDrm)) {
    log_.push_back({VaCall::GetDisplayDrm, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_DISPLAY});
    return nullptr;
  }
  const int node = nodes_.node_of(fd);
  if (node < 0) {
    // libva answers null for a descriptor that is not a DRM device.
    log_.push_back({VaCall::GetDisplayDrm, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_DISPLAY});
    return nullptr;
  }
  // Each call makes a new display, even for a descriptor that already has one.
  auto display = std::make_unique<Display>();
  display->node = node;
  display->fd = fd;
  DisplayRecord record;
  record.node = node;
  record.fd = fd;
  const int flags = ::fcntl(fd, F_GETFD);
  // Records whether the descriptor was close-on-exec at the time, so a test can check how the
  // caller opened the node.
  record.fd_cloexec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
  displays_.push_back(std::move(display));
  display_records_.push_back(record);
  log_.push_back(
      {VaCall::GetDisplayDrm, static_cast<uint32_t>(displays_.size() - 1), VA_STATUS_SUCCESS});
  return displays_.back().get();
}

void StandInVa::set_error_callback(VADisplay dpy, VAMessageCallback callback, void*) {
  const int index = display_index(dpy);
  // Not counted or planned; a misuse on an unknown display is filed under vaInitialize.
  if (index < 0) return note_misuse(VaCall::Initialize, "vaSetErrorCallback on an unknown display");
  displays_[static_cast<std::size_t>(index)]->error_silenced = callback == nullptr;
}

void StandInVa::set_info_callback(VADisplay dpy, VAMessageCallback callback, void*) {
  const int index = display_index(dpy);
  if (index < 0) return note_misuse(VaCall::Initialize, "vaSetInfoCallback on an unknown display");
  displays_[static_cast<std::size_t>(index)]->info_silenced = callback == nullptr;
}

// Does not go through enter, because the display is not initialized yet. An unknown display is
// logged with id UINT32_MAX (the cast of -1).
VAStatus StandInVa::initialize(VADisplay dpy, int* major, int* minor) {
  const int index = display_index(dpy);
  const uint32_t id = static_cast<uint32_t>(index);
  if (index < 0 || displays_[static_cast<std::size_t>(index)]->terminated) {
    return answer(VaCall::Initialize, id, VA_STATUS_ERROR_INVALID_DISPLAY);
  }
  Display& display = *displays_[static_cast<std::size_t>(index)];
  DisplayRecord& record = display_records_[static_cast<std::size_t>(index)];
  // Recorded before the planned failure, so the record shows the callbacks as they were at the
  // last initialize even when it failed.
  record.silenced = display.error_silenced && display.info_silenced;
  // Checked after the display, so a call on an unknown or terminated display does not use up a
  // planned occurrence.
  if (auto status = planned(VaCall::Initialize)) return answer(VaCall::Initialize, id, *status);
  // A second initialize of a live display also succeeds.
  display.initialized = true;
  record.initialized = true;
  if (major != nullptr) *major = VA_MAJOR_VERSION;
  if (minor != nullptr) *minor = VA_MINOR_VERSION;
  return answer(VaCall::Initialize, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::terminate(VADisplay dpy) {
  const int index = display_index(dpy);
  const uint32_t id = static_cast<uint32_t>(index);
  // Here the plan comes before the display check, unlike initialize.
  if (auto status = planned(VaCall::Terminate)) return answer(VaCall::Terminate, id, *status);
  if (index < 0 || displays_[static_cast<std::size_t>(index)]->terminated) {
    note_misuse(VaCall::Terminate, "an unknown or terminated display");
    return answer(VaCall::Terminate, id, VA_STATUS_ERROR_INVALID_DISPLAY);
  }
  Display& display = *displays_[static_cast<std::size_t>(index)];
  DisplayRecord& record = display_records_[static_cast<std::size_t>(index)];
  // True only when nodes_ still maps the display's descriptor to the same node, that is when the
  // caller terminates before closing the node.
  record.fd_open_at_terminate = nodes_.node_of(display.fd) == display.node;
  // Live objects are a misuse, but terminate still succeeds; the objects stay in their tables and
  // are still counted by live.
  if (const int left = live_objects_of(index); left != 0) {
    note_misuse(VaCall::Terminate, "display " + std::to_string(index) + " still has " +
                                       std::to_string(left) + " live objects");
  }
  display.terminated = true;
  record.terminated = true;
  return answer(VaCall::Terminate, id, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Capabilities

int StandInVa::max_num_profiles(VADisplay) { return std::max<int>(1, profiles_.size()); }

// The longest entrypoint list, at least 1, so a caller sizing its array from this can hold any
// profile's list.
int StandInVa::max_num_entrypoints(VADisplay) {
  std::size_t most = 1;
  for (const auto& [profile, entrypoints] : profiles_) most = std::max(most, entrypoints.size());
  return static_cast<int>(most);
}

// Large enough for one entry per attribute type.
int StandInVa::max_num_config_attributes(VADisplay) { return VAConfigAttribTypeMax; }

int StandInVa::max_num_image_formats(VADisplay) { return std::max<int>(1, formats_.size()); }

VAStatus StandInVa::query_config_profiles(VADisplay dpy, VAProfile* profiles, int* count) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::QueryConfigProfiles, dpy, 0, display)) return *refused;
  // Writes one entry per listed profile; the caller's array must hold max_num_profiles entries.
  for (std::size_t i = 0; i < profiles_.size(); ++i) profiles[i] = profiles_[i].first;
  *count = static_cast<int>(profiles_.size());
  return answer(VaCall::QueryConfigProfiles, 0, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::query_config_entrypoints(VADisplay dpy, VAProfile profile,
                                             VAEntrypoint* entrypoints, int* count) {
  // The profile's value serves as the logged id.
  const uint32_t id = static_cast<uint32_t>(profile);
  Display* display = nullptr;
  if (auto refused = enter(VaCall::QueryConfigEntrypoints, dpy, id, display)) return *refused;
  for (const auto& [listed, list] : profiles_) {
    if (listed != profile) continue;
    std::copy(list.begin(), list.end(), entrypoints);
    *count = static_cast<int>(list.size());
    return answer(VaCall::QueryConfigEntrypoints, id, VA_STATUS_SUCCESS);
  }
  // A profile that is not listed answers UNSUPPORTED_PROFILE.
  return answer(VaCall::QueryConfigEntrypoints, id, VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
}

VAStatus StandInVa::get_config_attributes(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                          VAConfigAttrib* attributes, int count) {
  const uint32_t id = static_cast<uint32_t>(profile);
  Display* display = nullptr;
  if (auto refused = enter(VaCall::GetConfigAttributes, dpy, id, display)) return *refused;
  const auto* known = attributes_of(profile, entrypoint);
  if (known == nullptr) {
    const bool listed = std::any_of(profiles_.begin(), profiles_.end(),
                                    [&](const auto& entry) { return entry.first == profile; });
    return answer(
        VaCall::GetConfigAttributes, id,
        listed ? VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT : VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
  }
  // Succeeds even when no asked-for type is known; each unknown type comes back as
  // VA_ATTRIB_NOT_SUPPORTED in place.
  for (int i = 0; i < count; ++i) {
    auto found = known->find(attributes[i].type);
    attributes[i].value = found == known->end() ? VA_ATTRIB_NOT_SUPPORTED : found->second;
  }
  return answer(VaCall::GetConfigAttributes, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::query_image_formats(VADisplay dpy, VAImageFormat* formats, int* count) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::QueryImageFormats, dpy, 0, display)) return *refused;
  std::copy(formats_.begin(), formats_.end(), formats);
  *count = static_cast<int>(formats_.size());
  return answer(VaCall::QueryImageFormats, 0, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Configs

VAStatus StandInVa::create_config(VADisplay dpy, VAProfile profile, VAEntrypoint entrypoint,
                                  VAConfigAttrib* attributes, int count, VAConfigID* config) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::CreateConfig, dpy, VA_INVALID_ID, display)) return *refused;
  const auto* known = attributes_of(profile, entrypoint);
  // Same split as in get_config_attributes: a listed profile with an unknown entrypoint answers
  // UNSUPPORTED_ENTRYPOINT.
  if (known == nullptr) {
    const bool listed = std::any_of(profiles_.begin(), profiles_.end(),
                                    [&](const auto& entry) { return entry.first == profile; });
    return answer(
        VaCall::CreateConfig, VA_INVALID_ID,
        listed ? VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT : VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
  }
  if (count < 0 || (count > 0 && attributes == nullptr)) {
    return answer(VaCall::CreateConfig, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  auto made = std::make_unique<Config>();
  for (int i = 0; i < count; ++i) {
    const VAConfigAttrib& attribute = attributes[i];
    auto found = known->find(attribute.type);
    // Any asked-for type the pair does not offer refuses the whole config, and nothing is kept.
    if (found == known->end()) {
      return answer(VaCall::CreateConfig, VA_INVALID_ID, VA_STATUS_ERROR_ATTR_NOT_SUPPORTED);
    }
    // Bit-set attributes must ask for something the driver offers.
    if (attribute.type == VAConfigAttribRTFormat && (attribute.value & ~found->second) != 0) {
      return answer(VaCall::CreateConfig, VA_INVALID_ID, VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
    }
    if ((attribute.type == VAConfigAttribRateControl ||
         attribute.type == VAConfigAttribEncPackedHeaders) &&
        (attribute.value & ~found->second) != 0) {
      return answer(VaCall::CreateConfig, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_VALUE);
    }
    // Other offered attributes are taken with any value.
    made->attributes.push_back(attribute);
  }
  made->display = display_index(dpy);
  made->profile = profile;
  made->entrypoint = entrypoint;
  const VAConfigID id = next_config_++;
  configs_.emplace(id, std::move(made));
  *config = id;
  return answer(VaCall::CreateConfig, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::destroy_config(VADisplay dpy, VAConfigID config) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::DestroyConfig, dpy, config, display)) return *refused;
  auto found = configs_.find(config);
  if (found == configs_.end() || found->second->display != display_index(dpy)) {
    note_misuse(VaCall::DestroyConfig, "unknown config " + std::to_string(config));
    return answer(VaCall::DestroyConfig, config, VA_STATUS_ERROR_INVALID_CONFIG);
  }
  // A config still in use by a live context is a misuse, but it is destroyed anyway.
  for (const auto& [id, context] : contexts_) {
    if (context->config == config) {
      note_misuse(VaCall::DestroyConfig, "config " + std::to_string(config) +
                                             " is used by live context " + std::to_string(id));
    }
  }
  configs_.erase(found);
  return answer(VaCall::DestroyConfig, config, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Surfaces

VAStatus StandInVa::create_surfaces(VADisplay dpy, unsigned int format, unsigned int width,
                                    unsigned int height, VASurfaceID* surfaces, unsigned int count,
                                    VASurfaceAttrib* attributes, unsigned int attribute_count) {
  Display* display = nullptr;
  // One planned failure covers the whole call, however many surfaces it asks for.
  if (auto refused = enter(VaCall::CreateSurfaces, dpy, VA_INVALID_SURFACE, display))
    return *refused;
  if (format != VA_RT_FORMAT_YUV420) {
    return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                  VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
  }
  if (width == 0 || height == 0 || count == 0 || surfaces == nullptr ||
      (attribute_count > 0 && attributes == nullptr)) {
    return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  // Checked after the format and arguments, so a zero size answers INVALID_PARAMETER, not a
  // resolution error.
  if (width > max_width_ || height > max_height_) {
    return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                  VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED);
  }
  uint32_t memory_type = VA_SURFACE_ATTRIB_MEM_TYPE_VA;
  const VADRMPRIMESurfaceDescriptor* external = nullptr;
  // Unknown attribute types are ignored; when a type appears twice, the last memory type or
  // descriptor wins.
  for (unsigned i = 0; i < attribute_count; ++i) {
    const VASurfaceAttrib& attribute = attributes[i];
    switch (attribute.type) {
      case VASurfaceAttribPixelFormat:
        if (static_cast<uint32_t>(attribute.value.value.i) != VA_FOURCC_NV12) {
          return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                        VA_STATUS_ERROR_INVALID_PARAMETER);
        }
        break;
      case VASurfaceAttribMemoryType:
        memory_type = static_cast<uint32_t>(attribute.value.value.i);
        break;
      case VASurfaceAttribExternalBufferDescriptor:
        external = static_cast<const VADRMPRIMESurfaceDescriptor*>(attribute.value.value.p);
        break;
      default:
        break;
    }
  }
  if (memory_type != VA_SURFACE_ATTRIB_MEM_TYPE_VA &&
      memory_type != VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2) {
    return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                  VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE);
  }
  const bool importing = memory_type == VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2;
  if (importing) {
    // One description per surface; this driver imports one at a time.
    if (external == nullptr || count != 1 || external->num_objects < 1 ||
        external->num_objects > 4 || external->num_layers != 1 ||
        external->layers[0].num_planes < 1 || external->layers[0].num_planes > 4) {
      return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE, VA_STATUS_ERROR_INVALID_PARAMETER);
    }
    for (uint32_t i = 0; i < external->num_objects; ++i) {
      // F_GETFD fails only on a descriptor that is not open, so an already closed object refuses
      // the import.
      if (::fcntl(external->objects[i].fd, F_GETFD) < 0) {
        return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                      VA_STATUS_ERROR_INVALID_PARAMETER);
      }
    }
    for (uint32_t p = 0; p < external->layers[0].num_planes; ++p) {
      // Every plane must name one of the given objects, so the read below can index objects
      // safely.
      if (external->layers[0].object_index[p] >= external->num_objects) {
        return answer(VaCall::CreateSurfaces, VA_INVALID_SURFACE,
                      VA_STATUS_ERROR_INVALID_PARAMETER);
      }
    }
  }
  const int index = display_index(dpy);
  for (unsigned n = 0; n < count; ++n) {
    auto made = std::make_unique<Surface>();
    made->display = index;
    made->width = width;
    made->height = height;
    // The surface starts all zero; an import overwrites what it can read.
    made->nv12.assign(made->luma_size() + std::size_t{width} * made->chroma_rows(), 0);
    // The attributes are copied as given, so an external descriptor attribute keeps the caller's
    // pointer, while import below holds a copy of the descriptor.
    made->attributes.assign(attributes, attributes + attribute_count);
    if (importing) {
      made->import = *external;
      // The picture the descriptors hold, read plane by plane; what cannot
      // be read stays zero.
      const auto& layer = external->layers[0];
      // Only the luma plane and the interleaved chroma plane are read; further planes are ignored.
      const uint32_t planes = std::min<uint32_t>(layer.num_planes, 2);
      for (uint32_t p = 0; p < planes; ++p) {
        const int fd = external->objects[layer.object_index[p]].fd;
        const uint32_t rows = p == 0 ? height : made->chroma_rows();
        uint8_t* dst = made->nv12.data() + (p == 0 ? 0 : made->luma_size());
        for (uint32_t r = 0; r < rows; ++r) {
          const off_t at = static_cast<off_t>(layer.offset[p]) +
                           static_cast<off_t>(r) * static_cast<off_t>(layer.pitch[p]);
          // Reads up to one surface row (width bytes) per row at offset + r x pitch; the first
          // read that fails or reaches the end stops that plane, leaving the rest of it zero.
          if (::pread(fd, dst + std::size_t{r} * width, width, at) <= 0) break;
        }
      }
    }
    const VASurfaceID id = next_surface_++;
    surfaces_.emplace(id, std::move(made));
    surfaces[n] = id;
    // Each surface made gets its own log entry, and no separate entry follows for the call.
    log_.push_back({VaCall::CreateSurfaces, id, VA_STATUS_SUCCESS});
  }
  return VA_STATUS_SUCCESS;
}

VAStatus StandInVa::destroy_surfaces(VADisplay dpy, VASurfaceID* surfaces, int count) {
  // The first id stands for the call in the log and the plan; an empty list logs
  // VA_INVALID_SURFACE.
  const uint32_t first = count > 0 && surfaces != nullptr ? surfaces[0] : VA_INVALID_SURFACE;
  Display* display = nullptr;
  if (auto refused = enter(VaCall::DestroySurfaces, dpy, first, display)) return *refused;
  if (count <= 0 || surfaces == nullptr) {
    return answer(VaCall::DestroySurfaces, first, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  // Every id is checked before any is destroyed, so one unknown id leaves all of them alive; a
  // repeated id passes the check and is logged twice, its second erase removing nothing.
  for (int i = 0; i < count; ++i) {
    if (find_surface(display, surfaces[i]) == nullptr) {
      note_misuse(VaCall::DestroySurfaces, "unknown surface " + std::to_string(surfaces[i]));
      return answer(VaCall::DestroySurfaces, surfaces[i], VA_STATUS_ERROR_INVALID_SURFACE);
    }
  }
  for (int i = 0; i < count; ++i) {
    // Destroying a live context's render target is noted as a misuse and still done.
    for (const auto& [id, context] : contexts_) {
      const auto& targets = context->targets;
      if (std::find(targets.begin(), targets.end(), surfaces[i]) != targets.end()) {
        note_misuse(VaCall::DestroySurfaces, "surface " + std::to_string(surfaces[i]) +
                                                 " is a render target of live context " +
                                                 std::to_string(id));
      }
    }
    surfaces_.erase(surfaces[i]);
    log_.push_back({VaCall::DestroySurfaces, surfaces[i], VA_STATUS_SUCCESS});
  }
  return VA_STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Contexts

VAStatus StandInVa::create_context(VADisplay dpy, VAConfigID config, int width, int height,
                                   int flag, VASurfaceID* render_targets, int target_count,
                                   VAContextID* context) {
  (void)flag;
  Display* display = nullptr;
  if (auto refused = enter(VaCall::CreateContext, dpy, VA_INVALID_ID, display)) return *refused;
  auto found = configs_.find(config);
  if (found == configs_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::CreateContext, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_CONFIG);
  }
  if (width <= 0 || height <= 0 || target_count < 0 ||
      (target_count > 0 && render_targets == nullptr)) {
    return answer(VaCall::CreateContext, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  if (static_cast<uint32_t>(width) > max_width_ || static_cast<uint32_t>(height) > max_height_) {
    return answer(VaCall::CreateContext, VA_INVALID_ID, VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED);
  }
  auto made = std::make_unique<Context>();
  // Every target must be a surface of this display; one bad id refuses the context.
  for (int i = 0; i < target_count; ++i) {
    if (find_surface(display, render_targets[i]) == nullptr) {
      return answer(VaCall::CreateContext, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_SURFACE);
    }
    made->targets.push_back(render_targets[i]);
  }
  made->display = display_index(dpy);
  made->config = config;
  made->width = static_cast<uint32_t>(width);
  made->height = static_cast<uint32_t>(height);
  const VAContextID id = next_context_++;
  contexts_.emplace(id, std::move(made));
  *context = id;
  return answer(VaCall::CreateContext, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::destroy_context(VADisplay dpy, VAContextID context) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::DestroyContext, dpy, context, display)) return *refused;
  auto found = contexts_.find(context);
  if (found == contexts_.end() || found->second->display != display_index(dpy)) {
    note_misuse(VaCall::DestroyContext, "unknown context " + std::to_string(context));
    return answer(VaCall::DestroyContext, context, VA_STATUS_ERROR_INVALID_CONTEXT);
  }
  // A picture that was begun and not ended is dropped with the context.
  contexts_.erase(found);
  return answer(VaCall::DestroyContext, context, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Buffers

VAStatus StandInVa::create_buffer(VADisplay dpy, VAContextID context, VABufferType type,
                                  unsigned int size, unsigned int count, void* data,
                                  VABufferID* buffer) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::CreateBuffer, dpy, VA_INVALID_ID, display)) return *refused;
  auto found = contexts_.find(context);
  if (found == contexts_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::CreateBuffer, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_CONTEXT);
  }
  // Computed in 64 bits so a large size times count cannot wrap: 65536 x 65536 gives 2^32, which
  // is over the 2^30 limit and answers ALLOCATION_FAILED.
  const uint64_t total = uint64_t{size} * count;
  if (size == 0 || count == 0 || buffer == nullptr) {
    return answer(VaCall::CreateBuffer, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  if (total > (uint64_t{1} << 30)) {
    return answer(VaCall::CreateBuffer, VA_INVALID_ID, VA_STATUS_ERROR_ALLOCATION_FAILED);
  }
  auto made = std::make_unique<Buffer>();
  made->display = display_index(dpy);
  made->context = context;
  made->type = type;
  made->size = size;
  made->count = count;
  made->serial = ++next_serial_;
  // A coded buffer has no byte store of its own; the encode hook writes segments, and its capacity
  // is the asked total, clamped to 32 bits.
  if (type == VAEncCodedBufferType) {
    made->coded = std::make_unique<CodedOutput>();
    made->coded->capacity = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
    // The first segment takes over the storage of a vector kept from a destroyed coded buffer,
    // emptied, so repeated encodes reuse memory.
    if (!spare_coded_.empty()) {
      made->coded->segments.front() = std::move(spare_coded_.back());
      spare_coded_.pop_back();
      made->coded->segments.front().clear();
    }
  } else {
    // With data the buffer starts as a copy of total bytes from it, otherwise all zero.
    if (data != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      made->owned.assign(bytes, bytes + total);
    } else {
      made->owned.assign(total, 0);
    }
    made->bytes = made->owned.data();
    made->length = made->owned.size();
  }
  const VABufferID id = next_buffer_++;
  buffers_.emplace(id, std::move(made));
  *buffer = id;
  return answer(VaCall::CreateBuffer, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::destroy_buffer(VADisplay dpy, VABufferID buffer) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::DestroyBuffer, dpy, buffer, display)) return *refused;
  Buffer* found = find_buffer(display, buffer);
  // An image's buffer counts as unknown here; it goes only with destroy_image.
  if (found == nullptr || found->image != VA_INVALID_ID) {
    note_misuse(VaCall::DestroyBuffer, "unknown buffer " + std::to_string(buffer));
    return answer(VaCall::DestroyBuffer, buffer, VA_STATUS_ERROR_INVALID_BUFFER);
  }
  // Destroying a mapped buffer is noted but still done, and the mapping's pointer then dangles for
  // the caller.
  if (found->mapped) {
    note_misuse(VaCall::DestroyBuffer, "buffer " + std::to_string(buffer) + " is still mapped");
  }
  if (found->coded) {
    auto& first = found->coded->segments.front();
    // Keeps the first segment's storage for the next coded buffer, at most two such vectors and
    // only when they hold memory.
    if (first.capacity() > 0 && spare_coded_.size() < 2) spare_coded_.push_back(std::move(first));
  }
  buffers_.erase(buffer);
  return answer(VaCall::DestroyBuffer, buffer, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::map_buffer(VADisplay dpy, VABufferID buffer, void** data) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::MapBuffer, dpy, buffer, display)) return *refused;
  Buffer* found = find_buffer(display, buffer);
  if (found == nullptr || data == nullptr) {
    return answer(VaCall::MapBuffer, buffer, VA_STATUS_ERROR_INVALID_BUFFER);
  }
  // Mapping again without unmapping is not refused; it rebuilds the segment list.
  if (found->coded) {
    // The segment list over the hook's bytes. A claimed size within the
    // capacity is backed by real (zero) bytes, so a reader that trusts a
    // size up to the capacity reads nothing out of bounds.
    CodedOutput& coded = *found->coded;
    found->segments.assign(coded.segments.size(), VACodedBufferSegment{});
    for (std::size_t i = 0; i < coded.segments.size(); ++i) {
      auto& bytes = coded.segments[i];
      uint32_t size = static_cast<uint32_t>(bytes.size());
      if (auto claim = coded.claimed_sizes.find(i); claim != coded.claimed_sizes.end()) {
        size = claim->second;
        // With capacity 1000, 10 real bytes and a claim of 500, the segment grows to 500 bytes
        // zero-padded; a claim of 2000 is answered as is over the 10 real bytes.
        if (size <= coded.capacity && size > bytes.size()) bytes.resize(size, 0);
      }
      VACodedBufferSegment& segment = found->segments[i];
      segment.size = size;
      segment.buf = bytes.data();
      // The hook's status is only reported on the first segment; later segments answer 0.
      segment.status = i == 0 ? coded.status : 0;
      segment.next = i + 1 < coded.segments.size() ? &found->segments[i + 1] : nullptr;
    }
    // A cyclic list makes the last segment point back to the first, so a reader following next
    // never reaches null.
    if (coded.cycle) found->segments.back().next = &found->segments.front();
    *data = found->segments.data();
  } else {
    *data = found->bytes;
  }
  found->mapped = true;
  return answer(VaCall::MapBuffer, buffer, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::unmap_buffer(VADisplay dpy, VABufferID buffer) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::UnmapBuffer, dpy, buffer, display)) return *refused;
  Buffer* found = find_buffer(display, buffer);
  if (found == nullptr) {
    note_misuse(VaCall::UnmapBuffer, "unknown buffer " + std::to_string(buffer));
    return answer(VaCall::UnmapBuffer, buffer, VA_STATUS_ERROR_INVALID_BUFFER);
  }
  // Unmapping an unmapped buffer is refused and noted as a misuse.
  if (!found->mapped) {
    note_misuse(VaCall::UnmapBuffer, "buffer " + std::to_string(buffer) + " is not mapped");
    return answer(VaCall::UnmapBuffer, buffer, VA_STATUS_ERROR_OPERATION_FAILED);
  }
  found->mapped = false;
  return answer(VaCall::UnmapBuffer, buffer, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Pictures

VAStatus StandInVa::begin_picture(VADisplay dpy, VAContextID context, VASurfaceID target) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::BeginPicture, dpy, context, display)) return *refused;
  auto found = contexts_.find(context);
  if (found == contexts_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::BeginPicture, context, VA_STATUS_ERROR_INVALID_CONTEXT);
  }
  if (find_surface(display, target) == nullptr) {
    return answer(VaCall::BeginPicture, context, VA_STATUS_ERROR_INVALID_SURFACE);
  }
  Context& ctx = *found->second;
  // Pictures do not nest: a second begin before the end is refused, and the first picture stays
  // open.
  if (ctx.current) {
    note_misuse(VaCall::BeginPicture,
                "context " + std::to_string(context) + " is already inside a picture");
    return answer(VaCall::BeginPicture, context, VA_STATUS_ERROR_OPERATION_FAILED);
  }
  // The config is read when the picture begins, so the profile and entrypoint are those of the
  // context's config then.
  const Config& config = *configs_.at(ctx.config);
  RecordedPicture picture;
  picture.context = context;
  picture.profile = config.profile;
  picture.entrypoint = config.entrypoint;
  picture.target = target;
  ctx.current = std::move(picture);
  return answer(VaCall::BeginPicture, context, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::render_picture(VADisplay dpy, VAContextID context, VABufferID* buffers,
                                   int count) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::RenderPicture, dpy, context, display)) return *refused;
  auto found = contexts_.find(context);
  if (found == contexts_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::RenderPicture, context, VA_STATUS_ERROR_INVALID_CONTEXT);
  }
  Context& ctx = *found->second;
  if (!ctx.current) {
    note_misuse(VaCall::RenderPicture,
                "context " + std::to_string(context) + " is not inside a picture");
    return answer(VaCall::RenderPicture, context, VA_STATUS_ERROR_OPERATION_FAILED);
  }
  if (count < 0 || (count > 0 && buffers == nullptr)) {
    return answer(VaCall::RenderPicture, context, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  // Every id is checked before any is recorded, so one bad buffer adds nothing to the picture.
  for (int i = 0; i < count; ++i) {
    const Buffer* buffer = find_buffer(display, buffers[i]);
    if (buffer == nullptr || buffer->image != VA_INVALID_ID) {
      return answer(VaCall::RenderPicture, context, VA_STATUS_ERROR_INVALID_BUFFER);
    }
  }
  // Bytes are copied only when something can read them, which keeps decode runs without hooks or
  // recording cheap; encode pictures always keep them because run_encode_hook reads the picture
  // parameters.
  const bool keep_bytes =
      recording_ || encode_hook_ || decode_hook_ || is_encode(configs_.at(ctx.config)->entrypoint);
  for (int i = 0; i < count; ++i) {
    const Buffer& buffer = *buffers_.at(buffers[i]);
    RecordedBuffer record;
    record.id = buffers[i];
    record.type = buffer.type;
    record.size = buffer.size;
    record.count = buffer.count;
    // The bytes are kept when a test or a hook may read them.
    if (!buffer.coded && keep_bytes) {
      // A snapshot at render time: writes to the buffer after this call do not reach the recorded
      // picture; coded buffers are never copied.
      record.bytes.assign(buffer.bytes, buffer.bytes + buffer.length);
    }
    ctx.current->buffers.push_back(std::move(record));
  }
  return answer(VaCall::RenderPicture, context, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::run_encode_hook(Context& context, RecordedPicture& picture) {
  // The coded buffer the picture parameters name, else the newest coded
  // buffer made on the context.
  VABufferID coded_id = VA_INVALID_ID;
  // Reads coded_buf from the first picture parameter buffer, but only when its size is exactly
  // that of the codec's structure T and its bytes were kept.
  auto named = [&]<class T>(const T*) {
    if (const RecordedBuffer* params = picture.find(VAEncPictureParameterBufferType)) {
      if (params->size == sizeof(T) && params->bytes.size() >= sizeof(T)) {
        T value;
        std::memcpy(&value, params->bytes.data(), sizeof(T));
        coded_id = value.coded_buf;
      }
    }
  };
  // Profiles without a known parameter structure, such as AV1, always fall back to the newest
  // coded buffer.
  switch (picture.profile) {
    case VAProfileH264ConstrainedBaseline:
    case VAProfileH264Main:
    case VAProfileH264High:
      named(static_cast<const VAEncPictureParameterBufferH264*>(nullptr));
      break;
    case VAProfileHEVCMain:
    case VAProfileHEVCMain10:
      named(static_cast<const VAEncPictureParameterBufferHEVC*>(nullptr));
      break;
    case VAProfileVP9Profile0:
      named(static_cast<const VAEncPictureParameterBufferVP9*>(nullptr));
      break;
    default:
      break;
  }
  Buffer* coded = nullptr;
  // The named buffer is used only when it exists and is a coded buffer; otherwise the coded buffer
  // with the highest serial made on the picture's context wins.
  if (auto found = buffers_.find(coded_id); found != buffers_.end() && found->second->coded) {
    coded = found->second.get();
  } else {
    for (auto& [id, buffer] : buffers_) {
      if (buffer->coded && buffer->context == picture.context &&
          (coded == nullptr || buffer->serial > coded->serial)) {
        coded = buffer.get();
      }
    }
  }
  // With no coded buffer end_picture fails with INVALID_BUFFER, even without a hook.
  if (coded == nullptr) return VA_STATUS_ERROR_INVALID_BUFFER;
  (void)context;
  // Without a hook the picture succeeds and the coded buffer stays as it is.
  if (!encode_hook_) return VA_STATUS_SUCCESS;
  EncodeRequest request{picture, surfaces_.at(picture.target)->view(), *coded->coded};
  return encode_hook_(request);
}

VAStatus StandInVa::end_picture(VADisplay dpy, VAContextID context) {
  Display* display = nullptr;
  // A planned failure or a bad display still ends the picture; the context is found by id alone,
  // whatever display it belongs to.
  if (auto refused = enter(VaCall::EndPicture, dpy, context, display)) {
    // A failed end still closes the picture, as drivers do.
    if (auto found = contexts_.find(context); found != contexts_.end()) {
      found->second->current.reset();
    }
    return *refused;
  }
  auto found = contexts_.find(context);
  if (found == contexts_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::EndPicture, context, VA_STATUS_ERROR_INVALID_CONTEXT);
  }
  Context& ctx = *found->second;
  if (!ctx.current) {
    note_misuse(VaCall::EndPicture,
                "context " + std::to_string(context) + " is not inside a picture");
    return answer(VaCall::EndPicture, context, VA_STATUS_ERROR_OPERATION_FAILED);
  }
  // The picture is taken out before the target check, so a target destroyed since begin also
  // closes the picture.
  RecordedPicture picture = std::move(*ctx.current);
  ctx.current.reset();
  if (surfaces_.find(picture.target) == surfaces_.end()) {
    return answer(VaCall::EndPicture, context, VA_STATUS_ERROR_INVALID_SURFACE);
  }
  VAStatus status = VA_STATUS_SUCCESS;
  // Encode pictures run the encode hook and take its status; decode pictures call the decode hook,
  // which answers no status, so they succeed.
  if (is_encode(picture.entrypoint)) {
    status = run_encode_hook(ctx, picture);
  } else if (decode_hook_) {
    decode_hook_(picture, surfaces_.at(picture.target)->view());
  }
  // A picture whose encode failed is still recorded, with ended false.
  picture.ended = status == VA_STATUS_SUCCESS;
  if (recording_) pictures_.push_back(std::move(picture));
  return answer(VaCall::EndPicture, context, status);
}

// Nothing runs in the background here, so a sync only checks that the surface belongs to the
// display.
VAStatus StandInVa::sync_surface(VADisplay dpy, VASurfaceID surface) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::SyncSurface, dpy, surface, display)) return *refused;
  if (find_surface(display, surface) == nullptr) {
    return answer(VaCall::SyncSurface, surface, VA_STATUS_ERROR_INVALID_SURFACE);
  }
  return answer(VaCall::SyncSurface, surface, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// Images

VAStatus StandInVa::create_image(VADisplay dpy, VAImageFormat* format, int width, int height,
                                 VAImage* image) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::CreateImage, dpy, VA_INVALID_ID, display)) return *refused;
  if (format == nullptr || image == nullptr || width <= 0 || height <= 0) {
    return answer(VaCall::CreateImage, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  const bool offered = std::any_of(formats_.begin(), formats_.end(), [&](const VAImageFormat& f) {
    return f.fourcc == format->fourcc;
  });
  // Only NV12 images are made, and only while NV12 is offered in formats_.
  if (!offered || format->fourcc != VA_FOURCC_NV12) {
    return answer(VaCall::CreateImage, VA_INVALID_ID, VA_STATUS_ERROR_INVALID_IMAGE_FORMAT);
  }
  if (static_cast<uint32_t>(width) > max_width_ || static_cast<uint32_t>(height) > max_height_) {
    return answer(VaCall::CreateImage, VA_INVALID_ID, VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED);
  }
  // The shrink knobs make the image smaller than asked, but at least one pixel: width 10 with
  // width_shrink 20 gives 10 - min(20, 9) = 1.
  const uint32_t w =
      static_cast<uint32_t>(width) - std::min<uint32_t>(layout_.width_shrink, width - 1);
  const uint32_t h =
      static_cast<uint32_t>(height) - std::min<uint32_t>(layout_.height_shrink, height - 1);
  const uint32_t alignment = std::max<uint32_t>(layout_.pitch_alignment, 1);
  // Pads, then rounds up to the alignment: w 100, padding 4, alignment 64 gives (100 + 4 + 63) /
  // 64 x 64 = 128.
  const uint32_t pitch = (w + layout_.pitch_padding + alignment - 1) / alignment * alignment;
  // Chroma starts after offset0, the luma rows and plane_gap: offset0 0, pitch 128, h 50, gap 0
  // give 6400.
  const uint64_t offset1 = uint64_t{layout_.offset0} + uint64_t{pitch} * h + layout_.plane_gap;
  const int64_t natural = static_cast<int64_t>(offset1 + uint64_t{pitch} * ((h + 1) / 2));
  // The natural size ends after (h + 1) / 2 chroma rows, 6400 + 128 x 25 = 9600 above; size_adjust
  // can make the block shorter or longer, and the copies clip rows to what the block holds.
  const int64_t size = std::max<int64_t>(0, natural + layout_.size_adjust);
  if (offset1 > UINT32_MAX || size > INT32_MAX) {
    return answer(VaCall::CreateImage, VA_INVALID_ID, VA_STATUS_ERROR_ALLOCATION_FAILED);
  }
  auto made = std::make_unique<Image>();
  made->display = display_index(dpy);
  // The block's bytes are not cleared, so a fresh image holds leftovers until get_image or the
  // caller writes it.
  made->block = take_block(static_cast<std::size_t>(size));
  const VAImageID id = next_image_++;
  // The image's buffer id comes from the same counter as other buffers, so map_buffer and
  // unmap_buffer work on it by that id.
  const VABufferID buffer_id = next_buffer_++;
  VAImage& out = made->image;
  out.image_id = id;
  out.format = *format;
  out.buf = buffer_id;
  out.width = static_cast<uint16_t>(w);
  out.height = static_cast<uint16_t>(h);
  out.data_size = static_cast<uint32_t>(size);
  out.num_planes = 2;
  out.pitches[0] = out.pitches[1] = pitch;
  out.offsets[0] = layout_.offset0;
  out.offsets[1] = static_cast<uint32_t>(offset1);
  auto buffer = std::make_unique<Buffer>();
  buffer->display = made->display;
  buffer->type = VAImageBufferType;
  buffer->size = out.data_size;
  buffer->count = 1;
  buffer->bytes = made->block.data.get();
  buffer->length = made->block.size;
  buffer->image = id;
  buffers_.emplace(buffer_id, std::move(buffer));
  *image = out;
  images_.emplace(id, std::move(made));
  return answer(VaCall::CreateImage, id, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::destroy_image(VADisplay dpy, VAImageID image) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::DestroyImage, dpy, image, display)) return *refused;
  auto found = images_.find(image);
  if (found == images_.end() || found->second->display != display_index(dpy)) {
    note_misuse(VaCall::DestroyImage, "unknown image " + std::to_string(image));
    return answer(VaCall::DestroyImage, image, VA_STATUS_ERROR_INVALID_IMAGE);
  }
  const VABufferID buffer_id = found->second->image.buf;
  // Destroying a mapped image is noted and still done; the block goes back to the spares for the
  // next image of the same size.
  if (buffers_.at(buffer_id)->mapped) {
    note_misuse(VaCall::DestroyImage, "image " + std::to_string(image) + " is still mapped");
  }
  buffers_.erase(buffer_id);
  give_block(std::move(found->second->block));
  images_.erase(found);
  return answer(VaCall::DestroyImage, image, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::get_image(VADisplay dpy, VASurfaceID surface, int x, int y, unsigned int width,
                              unsigned int height, VAImageID image) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::GetImage, dpy, image, display)) return *refused;
  Surface* source = find_surface(display, surface);
  if (source == nullptr) return answer(VaCall::GetImage, image, VA_STATUS_ERROR_INVALID_SURFACE);
  auto found = images_.find(image);
  if (found == images_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::GetImage, image, VA_STATUS_ERROR_INVALID_IMAGE);
  }
  const VAImage& out = found->second->image;
  // The rectangle must lie inside the surface and fit the image; it is copied to the image's
  // top-left corner.
  if (x < 0 || y < 0 || uint64_t(x) + width > source->width ||
      uint64_t(y) + height > source->height || width > out.width || height > out.height) {
    return answer(VaCall::GetImage, image, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  uint8_t* bytes = found->second->block.data.get();
  const std::size_t size = found->second->block.size;
  const std::size_t sw = source->width;
  // Luma rows that would run past the block are not copied.
  const uint32_t luma_rows = rows_inside(size, out.offsets[0], out.pitches[0], width, height);
  copy_rows(bytes + out.offsets[0], out.pitches[0], source->nv12.data() + y * sw + x, sw, width,
            luma_rows);
  // Chroma starts at an even column so U and V stay paired: x = 3 reads from column 2.
  const uint32_t chroma_x = static_cast<uint32_t>(x) & ~1u;
  // Chroma rows start at y / 2 and are limited to those the surface has left: an 8 x 4 surface
  // read at y = 1 with height 2 copies min(1, 2 - 0) = 1 row, surface chroma row 0.
  const uint32_t chroma_rows = std::min((height + 1) / 2, source->chroma_rows() - y / 2);
  const uint32_t chroma_fit = rows_inside(size, out.offsets[1], out.pitches[1], width, chroma_rows);
  copy_rows(bytes + out.offsets[1], out.pitches[1],
            source->nv12.data() + source->luma_size() + (y / 2) * sw + chroma_x, sw,
            std::min<std::size_t>(width, sw - chroma_x), chroma_fit);
  return answer(VaCall::GetImage, image, VA_STATUS_SUCCESS);
}

VAStatus StandInVa::put_image(VADisplay dpy, VASurfaceID surface, VAImageID image, int src_x,
                              int src_y, unsigned int src_width, unsigned int src_height,
                              int dest_x, int dest_y, unsigned int dest_width,
                              unsigned int dest_height) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::PutImage, dpy, image, display)) return *refused;
  Surface* target = find_surface(display, surface);
  if (target == nullptr) return answer(VaCall::PutImage, image, VA_STATUS_ERROR_INVALID_SURFACE);
  auto found = images_.find(image);
  if (found == images_.end() || found->second->display != display_index(dpy)) {
    return answer(VaCall::PutImage, image, VA_STATUS_ERROR_INVALID_IMAGE);
  }
  const VAImage& in = found->second->image;
  // A driver may read the image before the CPU's writes through a mapping
  // that is still open have reached it.
  if (buffers_.at(in.buf)->mapped) {
    note_misuse(VaCall::PutImage, "image " + std::to_string(image) + " is still mapped");
  }
  // No scaling: source and destination rectangles have one size, and both
  // lie inside the image and the surface.
  if (src_width != dest_width || src_height != dest_height) {
    return answer(VaCall::PutImage, image, VA_STATUS_ERROR_UNIMPLEMENTED);
  }
  if (src_x < 0 || src_y < 0 || dest_x < 0 || dest_y < 0 ||
      uint64_t(src_x) + src_width > in.width || uint64_t(src_y) + src_height > in.height ||
      uint64_t(dest_x) + dest_width > target->width ||
      uint64_t(dest_y) + dest_height > target->height) {
    return answer(VaCall::PutImage, image, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  const uint8_t* bytes = found->second->block.data.get();
  const std::size_t size = found->second->block.size;
  const std::size_t tw = target->width;
  // The luma source starts at the image's row src_y and column src_x, using the image's pitch.
  const std::size_t luma_from = in.offsets[0] + std::size_t{in.pitches[0]} * src_y + src_x;
  const uint32_t luma_rows = rows_inside(size, luma_from, in.pitches[0], src_width, src_height);
  copy_rows(target->nv12.data() + dest_y * tw + dest_x, tw, bytes + luma_from, in.pitches[0],
            src_width, luma_rows);
  const std::size_t chroma_from =
      in.offsets[1] + std::size_t{in.pitches[1]} * (src_y / 2) + (src_x & ~1);
  // The rows copied are limited to the target's chroma rows from dest_y / 2 on, and each row to
  // what is left of the target row from the even dest_x.
  const uint32_t chroma_rows = std::min((src_height + 1) / 2, target->chroma_rows() - dest_y / 2);
  const std::size_t chroma_bytes =
      std::min<std::size_t>(src_width, tw - (static_cast<uint32_t>(dest_x) & ~1u));
  const uint32_t chroma_fit =
      rows_inside(size, chroma_from, in.pitches[1], chroma_bytes, chroma_rows);
  copy_rows(target->nv12.data() + target->luma_size() + (dest_y / 2) * tw + (dest_x & ~1), tw,
            bytes + chroma_from, in.pitches[1], chroma_bytes, chroma_fit);
  return answer(VaCall::PutImage, image, VA_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// DMA-BUF export

VAStatus StandInVa::export_surface_handle(VADisplay dpy, VASurfaceID surface, uint32_t mem_type,
                                          uint32_t flags, void* descriptor) {
  Display* display = nullptr;
  if (auto refused = enter(VaCall::ExportSurfaceHandle, dpy, surface, display)) return *refused;
  Surface* source = find_surface(display, surface);
  if (source == nullptr) {
    return answer(VaCall::ExportSurfaceHandle, surface, VA_STATUS_ERROR_INVALID_SURFACE);
  }
  // Only DRM PRIME 2 descriptors are handed out.
  if (mem_type != VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2) {
    return answer(VaCall::ExportSurfaceHandle, surface, VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE);
  }
  if (descriptor == nullptr) {
    return answer(VaCall::ExportSurfaceHandle, surface, VA_STATUS_ERROR_INVALID_PARAMETER);
  }
  auto& out = *static_cast<VADRMPRIMESurfaceDescriptor*>(descriptor);
  // export_shape_ decides how many objects, layers and planes the descriptor claims and what kind
  // of descriptor each object gets.
  const ExportShape& shape = export_shape_;
  const std::span<const uint8_t> all(source->nv12);
  const std::size_t luma = source->luma_size();
  ExportRecord record{surface, mem_type, flags, {}};
  out.fourcc = VA_FOURCC_NV12;
  out.width = source->width;
  out.height = source->height;
  // The counts are written as configured, even above four; the loops below fill at most four
  // entries.
  out.num_objects = shape.objects;
  for (uint32_t i = 0; i < std::min<uint32_t>(shape.objects, 4); ++i) {
    int fd = -1;
    switch (shape.fds[i]) {
      case ExportFd::Memfd:
        // One object holds the whole picture; with more, object 0 holds
        // the luma plane and object 1 the chroma plane.
        if (shape.objects == 1 || i > 1) {
          // Objects past the second also hold the whole picture.
          fd = memfd_with(all);
        } else {
          fd = memfd_with(i == 0 ? all.first(luma) : all.subspan(luma));
        }
        break;
      case ExportFd::DevNull:
        // An open descriptor that is not a memfd of the picture, for a caller that must cope with
        // such an export.
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        break;
      // The object's descriptor stays -1.
      case ExportFd::Invalid:
        break;
    }
    out.objects[i].fd = fd;
    // Object 0 is given the whole picture's length, every other object the chroma plane's length.
    out.objects[i].size = static_cast<uint32_t>(i == 0 ? all.size() : all.size() - luma);
    out.objects[i].drm_format_modifier = shape.modifier;
    if (fd >= 0) record.fds.push_back(fd);
  }
  out.num_layers = shape.layers;
  for (uint32_t l = 0; l < std::min<uint32_t>(shape.layers, 4); ++l) {
    out.layers[l].drm_format = VA_FOURCC_NV12;
    out.layers[l].num_planes = shape.planes;
    for (uint32_t p = 0; p < std::min<uint32_t>(shape.planes, 4); ++p) {
      // With more than one object, plane 1 lies at offset 0 of object 1; otherwise it lies in
      // object 0 just after the luma bytes. Planes past the second point into object 0 at that
      // same offset.
      const bool second_object = p == 1 && shape.objects > 1;
      out.layers[l].object_index[p] = second_object ? 1 : 0;
      out.layers[l].offset[p] = p == 0 || second_object ? 0 : static_cast<uint32_t>(luma);
      // Surface rows are packed, so each plane's pitch is the width.
      out.layers[l].pitch[p] = source->width;
    }
  }
  // The descriptors handed out are recorded, so a test can check that the caller closes them.
  exports_.push_back(std::move(record));
  return answer(VaCall::ExportSurfaceHandle, surface, VA_STATUS_SUCCESS);
}

}  // namespace vantorel::test

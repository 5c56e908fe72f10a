// The cost of recording 1080-line pictures (1920 x 1088 NV12) through an
// encode session on the stand-in VA driver, in CPU time per picture, set
// against memcpy of one picture in the same run.
//
// The stand-in does work a GPU would do (vaGetImage and vaPutImage copy
// the picture between surface and image, the encode hook copies the
// surface into the coded buffer as an I_PCM-sized payload), so the
// program also measures those calls alone, on the same driver, and
// reports the library's own share: session time minus stand-in time, in
// picture copies (every VA call is timed through a forwarding VaApi). The
// library makes three passes over a picture: the upload into the mapped
// image, the coded bytes out of the coded buffer, and the MP4 muxer's
// sample. The first session's open is included; the display probe is
// cheap beside 240 pictures.
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capi/pipeline/video_encoder_open.h"
#include "support/stand_in_va.h"
#include "vantorel/pipeline.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1088;
constexpr std::size_t kPicture = std::size_t{kWidth} * kHeight * 3 / 2;
constexpr int kPicturesPerSession = 120;
constexpr int kRounds = 2;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The hook a GPU stands for: the coded buffer gets the surface's bytes.
VAStatus copy_surface(vantorel::test::EncodeRequest& request) {
  request.coded.write(request.source.bytes);
  return VA_STATUS_SUCCESS;
}

// Forwards every call to the stand-in and adds up the CPU time spent
// inside it, so the library's own time is the rest.
class TimedVa final : public vantorel::va::VaApi {
 public:
  explicit TimedVa(vantorel::va::VaApi& inner) : inner_(inner) {}
  double seconds_inside = 0;

#define TIMED(call)                         \
  const double start_ = cpu_seconds();      \
  auto result_ = inner_.call;               \
  seconds_inside += cpu_seconds() - start_; \
  return result_;

  VADisplay get_display_drm(int fd) override { TIMED(get_display_drm(fd)) }
  void set_error_callback(VADisplay d, VAMessageCallback c, void* x) override {
    inner_.set_error_callback(d, c, x);
  }
  void set_info_callback(VADisplay d, VAMessageCallback c, void* x) override {
    inner_.set_info_callback(d, c, x);
  }
  VAStatus initialize(VADisplay d, int* a, int* b) override{TIMED(initialize(d, a, b))} VAStatus
      terminate(VADisplay d) override {
    TIMED(terminate(d))
  }
  int max_num_profiles(VADisplay d) override { TIMED(max_num_profiles(d)) }
  int max_num_entrypoints(VADisplay d) override { TIMED(max_num_entrypoints(d)) }
  int max_num_config_attributes(VADisplay d) override { TIMED(max_num_config_attributes(d)) }
  int max_num_image_formats(VADisplay d) override{TIMED(max_num_image_formats(d))} VAStatus
      query_config_profiles(VADisplay d, VAProfile* p,
                            int* n) override{TIMED(query_config_profiles(d, p, n))} VAStatus
      query_config_entrypoints(VADisplay d, VAProfile p, VAEntrypoint* e, int* n) override{
          TIMED(query_config_entrypoints(d, p, e, n))} VAStatus
      get_config_attributes(VADisplay d, VAProfile p, VAEntrypoint e, VAConfigAttrib* a,
                            int n) override{TIMED(get_config_attributes(d, p, e, a, n))} VAStatus
      query_image_formats(VADisplay d, VAImageFormat* f,
                          int* n) override{TIMED(query_image_formats(d, f, n))} VAStatus
      create_config(VADisplay d, VAProfile p, VAEntrypoint e, VAConfigAttrib* a, int n,
                    VAConfigID* c) override{TIMED(create_config(d, p, e, a, n, c))} VAStatus
      destroy_config(VADisplay d, VAConfigID c) override{TIMED(destroy_config(d, c))} VAStatus
      create_surfaces(VADisplay d, unsigned f, unsigned w, unsigned h, VASurfaceID* s, unsigned n,
                      VASurfaceAttrib* a, unsigned an) override{
          TIMED(create_surfaces(d, f, w, h, s, n, a, an))} VAStatus
      destroy_surfaces(VADisplay d, VASurfaceID* s,
                       int n) override{TIMED(destroy_surfaces(d, s, n))} VAStatus
      create_context(VADisplay d, VAConfigID c, int w, int h, int f, VASurfaceID* t, int n,
                     VAContextID* x) override{
          TIMED(create_context(d, c, w, h, f, t, n, x))} VAStatus
      destroy_context(VADisplay d, VAContextID c) override{TIMED(destroy_context(d, c))} VAStatus
      create_buffer(VADisplay d, VAContextID c, VABufferType t, unsigned s, unsigned n, void* data,
                    VABufferID* b) override{TIMED(create_buffer(d, c, t, s, n, data, b))} VAStatus
      destroy_buffer(VADisplay d, VABufferID b) override{TIMED(destroy_buffer(d, b))} VAStatus
      map_buffer(VADisplay d, VABufferID b, void** p) override{TIMED(map_buffer(d, b, p))} VAStatus
      unmap_buffer(VADisplay d, VABufferID b) override{TIMED(unmap_buffer(d, b))} VAStatus
      begin_picture(VADisplay d, VAContextID c,
                    VASurfaceID s) override{TIMED(begin_picture(d, c, s))} VAStatus
      render_picture(VADisplay d, VAContextID c, VABufferID* b,
                     int n) override{TIMED(render_picture(d, c, b, n))} VAStatus
      end_picture(VADisplay d, VAContextID c) override{TIMED(end_picture(d, c))} VAStatus
      sync_surface(VADisplay d, VASurfaceID s) override{TIMED(sync_surface(d, s))} VAStatus
      create_image(VADisplay d, VAImageFormat* f, int w, int h,
                   VAImage* i) override{TIMED(create_image(d, f, w, h, i))} VAStatus
      destroy_image(VADisplay d, VAImageID i) override{TIMED(destroy_image(d, i))} VAStatus
      get_image(VADisplay d, VASurfaceID s, int x, int y, unsigned w, unsigned h,
                VAImageID i) override{TIMED(get_image(d, s, x, y, w, h, i))} VAStatus
      put_image(VADisplay d, VASurfaceID s, VAImageID i, int sx, int sy, unsigned sw, unsigned sh,
                int dx, int dy, unsigned dw, unsigned dh) override{
          TIMED(put_image(d, s, i, sx, sy, sw, sh, dx, dy, dw, dh))} VAStatus
      export_surface_handle(VADisplay d, VASurfaceID s, uint32_t m, uint32_t f, void* x) override {
    TIMED(export_surface_handle(d, s, m, f, x))
  }
#undef TIMED

 private:
  vantorel::va::VaApi& inner_;
};

// A copy into memory the process has not touched yet (mapped afresh each
// time), as a growing recording is: on this machine kind the first touch
// of each page costs more than the copy itself.
double fresh_memcpy_per_picture(const std::vector<uint8_t>& picture) {
  const int n = kPicturesPerSession;
  const double start = cpu_seconds();
  for (int i = 0; i < n; ++i) {
    void* fresh =
        mmap(nullptr, kPicture, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return -1;
    std::memcpy(fresh, picture.data(), kPicture);
    asm volatile("" : : "r"(fresh) : "memory");
    munmap(fresh, kPicture);
  }
  return (cpu_seconds() - start) / n;
}

double memcpy_per_picture(const std::vector<uint8_t>& picture) {
  std::vector<uint8_t> sink(kPicture);
  const int n = kPicturesPerSession * kRounds;
  const double start = cpu_seconds();
  for (int i = 0; i < n; ++i) {
    std::memcpy(sink.data(), picture.data(), kPicture);
    asm volatile("" : : "r"(sink.data()) : "memory");
  }
  return (cpu_seconds() - start) / n;
}

double session_per_picture(const vantorel::va::VaPlatform& platform,
                           const std::vector<uint8_t>& picture, std::size_t& file_size) {
  double total = 0;
  int pictures = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto config = vantorel_auto_video_encode_config_h264(kWidth, kHeight, 1, 30);
    config.gop_length = 30;
    vantorel_auto_encoder* encoder = nullptr;
    vantorel_encode_session* session = nullptr;
    if (vantorel::capi::open_video_encoder(&config, &encoder, platform) != 0 ||
        vantorel_encode_session_open(encoder, &session) != 0) {
      std::fprintf(stderr, "cannot open an encode session on the stand-in\n");
      return -1;
    }
    vantorel_video_frame frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data = const_cast<uint8_t*>(picture.data());
    frame.size = picture.size();
    frame.duration = 1;
    for (int i = 0; i < kPicturesPerSession; ++i) {
      frame.pts = i;
      const double start = cpu_seconds();
      if (vantorel_encode_session_write_frame(session, &frame) != 0) return -1;
      total += cpu_seconds() - start;
      ++pictures;
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    const double start = cpu_seconds();
    if (vantorel_encode_session_finish(session, &data, &size) != 0) return -1;
    total += cpu_seconds() - start;
    file_size = size;
    vantorel_pipeline_ffi_buffer_free(data, size);
  }
  return total / pictures;
}

}  // namespace

int main() {
  std::vector<uint8_t> picture(kPicture);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + 3);

  vantorel::test::StandInVa va;
  va.set_recording(false);
  va.set_max_size(kWidth, kHeight);
  va.set_encode_hook(copy_surface);

  TimedVa timed(va);
  const vantorel::va::VaPlatform platform{&timed, va.platform().render_node_dir};
  const double copy = memcpy_per_picture(picture);
  const double fresh = fresh_memcpy_per_picture(picture);
  std::size_t file_size = 0;
  const double session = session_per_picture(platform, picture, file_size);
  if (session < 0) return 1;
  const double stand_in = timed.seconds_inside / (kPicturesPerSession * kRounds);
  const double library = std::max(0.0, session - stand_in);
  std::printf("picture 1920x1088 NV12: %zu bytes; %d sessions of %d pictures (GOP 30)\n", kPicture,
              kRounds, kPicturesPerSession);
  std::printf("memcpy of one picture, cached:      %8.3f ms (%.2f GB/s)\n", copy * 1e3,
              kPicture / copy / 1e9);
  std::printf("memcpy of one picture, fresh pages: %8.3f ms (%.2f GB/s)\n", fresh * 1e3,
              kPicture / fresh / 1e9);
  std::printf("session write per picture:          %8.3f ms (%.3f GB/s)\n", session * 1e3,
              kPicture / session / 1e9);
  std::printf("  inside the stand-in driver:       %8.3f ms\n", stand_in * 1e3);
  std::printf(
      "  the library's share:              %8.3f ms = %.2f cached copies = %.2f fresh copies\n",
      library * 1e3, library / copy, library / fresh);
  std::printf("file of %d pictures: %zu bytes\n", kPicturesPerSession, file_size);
  return 0;
}

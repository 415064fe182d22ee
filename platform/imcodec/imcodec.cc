/*
 * Compresses bitmaps to JPEG through TurboJPEG and decompresses them through libjpeg, one state
 * block per handle. Pixels, output room, progress and warnings pass through handlers that the
 * whole process shares, so those an operation needs must be registered before it. Decompression
 * runs in guarded steps: read the header, ask for a target bitmap of the scaled size, then decode
 * rows straight into it. Failures give 0 and leave a code and text in the handle. The handlers are
 * atomic but a handle's state is not, so a handle serves one operation at a time. A resolver at
 * the end hands out the same functions by name.
 */
#include "platform/imcodec/imcodec.h"

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace kd::imcodec {

namespace {

// Shared by every handle. A release store pairs with the acquire load at each use, so a handler's
// setup is visible to the thread that calls it. Null means not registered.
std::atomic<BitmapHandler> g_bitmap_handler{nullptr};
std::atomic<StreamHandler> g_stream_handler{nullptr};
std::atomic<LineHandler> g_line_handler{nullptr};
std::atomic<WarningHandler> g_warning_handler{nullptr};
std::atomic<AllocHandler> g_alloc_handler{nullptr};
std::atomic<DeallocHandler> g_dealloc_handler{nullptr};

// Without registered handlers the library takes its working memory from the heap.
void* TakeMemory(std::uint32_t size) {
  const AllocHandler alloc = g_alloc_handler.load(std::memory_order_acquire);
  return alloc != nullptr ? alloc(0, size) : std::malloc(size);
}

// Asks for the handler registered now, not the one in force when the block was taken. Alloc and
// dealloc handlers therefore have to change as a pair, and only while no handle or block is alive.
void GiveMemory(void* block) {
  const DeallocHandler dealloc = g_dealloc_handler.load(std::memory_order_acquire);
  if (dealloc != nullptr) {
    dealloc(0, block);
  } else {
    std::free(block);
  }
}

// One kind of warning and how often it came since the last delivery.
struct Warning {
  int code;
  int count;
};

// Distinct warning kinds kept per libjpeg call; libjpeg has about a dozen, and a call meets one or two.
constexpr int kWarningKinds = 8;

// Everything a handle holds. Trivial, so it lives in memory from the alloc handler and a long jump never
// skips a destructor.
struct HandleState {
  // The caller's own value, handed back to the handlers as it came.
  void* instance;
  jpeg_decompress_struct decoder;
  jpeg_error_mgr errors;
  // Valid only while the Guarded call that set it is still running.
  std::jmp_buf jump;
  // Null until the first Compress, then kept for later ones until Destroy.
  tjhandle compressor;
  int error_code;
  char error_text[JMSG_LENGTH_MAX];
  int warning_kinds;
  Warning warnings[kWarningKinds];
};

// The handle is the address of the state and nothing checks it: it must come from a successful
// Create and not have been through Destroy.
HandleState& State(Handle handle) { return *reinterpret_cast<HandleState*>(handle); }

// Records the failure and gives 0, so a caller can return it directly. Text longer than the field
// is cut.
int Fail(HandleState& s, int code, const char* text) {
  s.error_code = code;
  std::snprintf(s.error_text, sizeof s.error_text, "%s", text);
  return 0;
}

// libjpeg's fatal errors: keep its text and code, then jump back to the step that called it.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  // Create stored this pointer; jpeg_create_decompress clears the rest of the struct but keeps
  // client_data and err.
  auto& s = *static_cast<HandleState*>(cinfo->client_data);
  s.error_code = cinfo->err->msg_code;
  (*cinfo->err->format_message)(cinfo, s.error_text);
  std::longjmp(s.jump, 1);
}

// Warnings are counted by kind here and handed on once the libjpeg call has returned.
void EmitMessage(j_common_ptr cinfo, int level) {
  // Levels from 0 up are trace messages; only a negative level is a warning about corrupt data.
  if (level >= 0) return;
  auto& s = *static_cast<HandleState*>(cinfo->client_data);
  cinfo->err->num_warnings++;
  const int code = cinfo->err->msg_code;
  // Kinds stay in order of first appearance: codes A, B, A end as A counted 2 and B counted 1.
  for (int i = 0; i < s.warning_kinds; ++i) {
    if (s.warnings[i].code == code) {
      s.warnings[i].count++;
      return;
    }
  }
  // Past the last slot a further kind is counted with the last one kept.
  if (s.warning_kinds == kWarningKinds) {
    s.warnings[kWarningKinds - 1].count++;
    return;
  }
  s.warnings[s.warning_kinds++] = Warning{code, 1};
}

// libjpeg's default prints to stderr; the empty one keeps the library silent.
void OutputMessage(j_common_ptr) {}

// Empties the list before calling out, working from a copy, so a handler that throws or uses the
// handle again leaves no warning to be delivered twice. With no handler the warnings are dropped.
void DeliverWarnings(HandleState& s) {
  const int kinds = s.warning_kinds;
  if (kinds == 0) return;
  Warning pending[kWarningKinds];
  std::copy(s.warnings, s.warnings + kinds, pending);
  s.warning_kinds = 0;
  const WarningHandler handler = g_warning_handler.load(std::memory_order_acquire);
  if (handler == nullptr) return;
  for (int i = 0; i < kinds; ++i) handler(s.instance, pending[i].code, pending[i].count);
}

// Runs one libjpeg step; its fatal errors come back here as false. Nothing between this frame and
// libjpeg's has a destructor, and our hooks never run inside a step, so exceptions never cross C frames.
template <class Step>
[[gnu::noinline]] bool Guarded(HandleState& s, const Step& step) {
  // A fatal error in the step returns here a second time with 1. Kept out of line, setjmp has a
  // frame of its own, and the caller's locals are not in the function it returns to.
  if (setjmp(s.jump) != 0) return false;
  step();
  return true;
}

// The libjpeg decompressor is made and destroyed per operation, on every path.
class DecoderScope {
 public:
  // jpeg_destroy_decompress frees nothing when mem is null, so the destructor is harmless even if
  // creation fails before a memory manager exists.
  explicit DecoderScope(HandleState& s) : s_(s) { s_.decoder.mem = nullptr; }
  DecoderScope(const DecoderScope&) = delete;
  DecoderScope& operator=(const DecoderScope&) = delete;
  ~DecoderScope() { jpeg_destroy_decompress(&s_.decoder); }

 private:
  HandleState& s_;
};

// Working memory from the alloc handler for one operation.
class Block {
 public:
  explicit Block(std::uint32_t size) : p_(TakeMemory(size)) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (p_ != nullptr) GiveMemory(p_);
  }
  void* get() const { return p_; }

 private:
  void* p_;
};

// Gives the divisor of the image size, or 0 for a scale that is not offered. Both 0 and 1 mean
// full size.
int ScaleDenominator(int scale) {
  switch (scale) {
    case 0:
    case 1:
      return 1;
    case 2:
    case 4:
    case 8:
      return scale;
    default:
      return 0;
  }
}

// Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes are 15, and (15 + 3) / 4 *
// 4 gives 16.
std::size_t DibStride(JDIMENSION width, int bytes_per_pixel) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel) + 3) / 4 * 4;
}

// Has to run after jpeg_read_header, which sets defaults for these fields, and before the output
// size is calculated from them.
void ChooseOutput(jpeg_decompress_struct& d, int denominator, int mode_code) {
  if (d.jpeg_color_space == JCS_GRAYSCALE) {
    d.out_color_space = JCS_GRAYSCALE;
  } else if (d.num_components == 4) {
    // Reported with 4 bytes per pixel, which the binding's size check refuses.
    d.out_color_space = JCS_CMYK;
  } else {
    d.out_color_space = JCS_EXT_BGR;
  }
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned>(denominator);
  const bool fast = mode_code == kModeFast;
  d.dct_method = fast ? JDCT_IFAST : JDCT_ISLOW;
  d.do_fancy_upsampling = fast ? FALSE : TRUE;
}

// The array of row addresses, top row first, into bottom-up memory.
void PointRows(JSAMPROW* rows, std::uint8_t* pixels, JDIMENSION height, std::size_t stride) {
  // With 3 rows and a stride of 16, row 0 points at offset 32, row 1 at 16 and row 2 at 0.
  for (JDIMENSION r = 0; r < height; ++r) rows[r] = pixels + (height - 1 - r) * stride;
}

// Makes the compressor on first use. A failure is recorded and the next call tries again; with no
// handle yet, the text comes from TurboJPEG's global error.
bool Compressor(HandleState& s) {
  if (s.compressor == nullptr) s.compressor = tjInitCompress();
  if (s.compressor != nullptr) return true;
  Fail(s, TJERR_FATAL, tjGetErrorStr2(nullptr));
  return false;
}

}  // namespace

// Gives 0 when there is no memory; no handle exists then to ask for an error text.
Handle Create(void* instance) {
  void* block = TakeMemory(sizeof(HandleState));
  if (block == nullptr) return 0;
  // Zeroes give a null compressor, no warnings and an empty error text.
  std::memset(block, 0, sizeof(HandleState));
  auto* s = static_cast<HandleState*>(block);
  s->instance = instance;
  // Fills in the whole error manager, so the hooks below must be set after it.
  jpeg_std_error(&s->errors);
  s->errors.error_exit = ErrorExit;
  s->errors.emit_message = EmitMessage;
  s->errors.output_message = OutputMessage;
  s->decoder.err = &s->errors;
  s->decoder.client_data = s;
  return reinterpret_cast<Handle>(s);
}

// The decoder needs no release here, since each Decompress destroys its own before returning.
int Destroy(Handle handle) {
  HandleState& s = State(handle);
  if (s.compressor != nullptr) tjDestroy(s.compressor);
  GiveMemory(&s);
  return 1;
}

// Takes bottom-up rows padded to 4 bytes. On entry `size` is the room in `buffer`, on success the
// length of the JPEG. The buffer may be replaced through the stream handler.
int Compress(Handle handle, const std::uint8_t* pixels, int width, int height, int bytes_per_pixel,
             std::uint8_t** buffer, std::uint32_t* size, int quality, int mode_code) {
  HandleState& s = State(handle);
  s.warning_kinds = 0;
  int format = 0;
  // Colour is stored with chroma halved in both directions; gray has no chroma and overrides this.
  int subsampling = TJSAMP_420;
  switch (bytes_per_pixel) {
    case 1:
      format = TJPF_GRAY;
      subsampling = TJSAMP_GRAY;
      break;
    case 3:
      format = TJPF_BGR;
      break;
    case 4:
      format = TJPF_BGRX;
      break;
    default:
      return Fail(s, 0, "bytes per pixel");
  }
  if (!Compressor(s)) return 0;

  // TurboJPEG writes into a buffer of its own worst-case size, so the room is asked for once, up front.
  const unsigned long needed = tjBufSize(width, height, subsampling);
  // tjBufSize reports bad dimensions as -1 cast to unsigned long; the second test keeps the cast
  // to 32 bits from cutting the size.
  if (needed == static_cast<unsigned long>(-1) || needed > UINT32_MAX) return Fail(s, 0, "size");
  if (*buffer == nullptr || *size < needed) {
    const StreamHandler grow = g_stream_handler.load(std::memory_order_acquire);
    if (grow == nullptr) return Fail(s, 0, "no output room");
    // Goes in as the least room needed and comes back as the room given. More is fine, less is
    // refused below.
    std::uint32_t wanted = static_cast<std::uint32_t>(needed);
    grow(s.instance, buffer, 0, &wanted);
    *size = wanted;
    if (*buffer == nullptr || wanted < needed) return Fail(s, 0, "no output room");
  }

  const int pitch = static_cast<int>(DibStride(static_cast<JDIMENSION>(width), bytes_per_pixel));
  // NOREALLOC stops TurboJPEG from reallocating memory that belongs to the caller or the handler.
  const int flags = TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP | (mode_code == kModeFast ? TJFLAG_FASTDCT : 0);
  unsigned long length = *size;
  if (tjCompress2(s.compressor, pixels, width, pitch, height, format, buffer, &length, subsampling, quality, flags) !=
      0) {
    // After a mere warning the JPEG is still complete enough to hand over, so only other errors
    // fail the call.
    if (tjGetErrorCode(s.compressor) != TJERR_WARNING) return Fail(s, TJERR_FATAL, tjGetErrorStr2(s.compressor));
    // The list was cleared on entry, so slot 0 is free. The handler gets TurboJPEG's warning class
    // as the code, not a libjpeg message number.
    s.warnings[0] = Warning{TJERR_WARNING, 1};
    s.warning_kinds = 1;
  }
  *size = static_cast<std::uint32_t>(length);
  DeliverWarnings(s);
  return 1;
}

int Decompress(Handle handle, const std::uint8_t* data, std::uint32_t length, int scale, int mode_code,
               std::uint8_t /*flag_a*/, std::uint8_t /*flag_b*/) {
  HandleState& s = State(handle);
  s.warning_kinds = 0;
  const int denominator = ScaleDenominator(scale);
  if (denominator == 0) return Fail(s, 0, "scale");

  jpeg_decompress_struct& d = s.decoder;
  // Stands before the creation step so that every return from here on destroys the decoder.
  DecoderScope scope(s);
  // A false needs no Fail: ErrorExit has already stored the code and text.
  if (!Guarded(s, [&] { jpeg_create_decompress(&d); })) return 0;
  // An empty input fails inside jpeg_mem_src like any corrupt one.
  if (!Guarded(s, [&] {
        // The input is read in place, not copied, so `data` must stay valid until the decoder is
        // done.
        jpeg_mem_src(&d, data, length);
        jpeg_read_header(&d, TRUE);
      })) {
    return 0;
  }
  DeliverWarnings(s);
  ChooseOutput(d, denominator, mode_code);
  // Settles the scaled size before the bitmap is requested. Sizes round up: a width of 1001 at
  // scale 2 becomes 501.
  if (!Guarded(s, [&] { jpeg_calc_output_dimensions(&d); })) return 0;

  const BitmapHandler request = g_bitmap_handler.load(std::memory_order_acquire);
  if (request == nullptr) return Fail(s, 0, "no target bitmap");
  const JDIMENSION height = d.output_height;
  const int bytes_per_pixel = d.output_components;
  std::uint8_t* pixels = nullptr;
  // The returned pointer counts: the assignment replaces whatever the handler stored through its
  // last argument.
  pixels = request(s.instance, static_cast<int>(d.output_width), static_cast<int>(height), bytes_per_pixel, &pixels);
  if (pixels == nullptr) return Fail(s, 0, "no target bitmap");

  // A JPEG height fits 16 bits, so with 8-byte pointers the array takes at most 65535 * 8 = 524280
  // bytes.
  Block rows_block(static_cast<std::uint32_t>(height * sizeof(JSAMPROW)));
  auto* rows = static_cast<JSAMPROW*>(rows_block.get());
  if (rows == nullptr) return Fail(s, 0, "out of memory");
  PointRows(rows, pixels, height, DibStride(d.output_width, bytes_per_pixel));

  if (!Guarded(s, [&] { jpeg_start_decompress(&d); })) return 0;
  DeliverWarnings(s);
  const LineHandler line = g_line_handler.load(std::memory_order_acquire);
  while (d.output_scanline < height) {
    const JDIMENSION first = d.output_scanline;
    JDIMENSION read = 0;
    // libjpeg may deliver fewer rows than asked for. It advances output_scanline itself, and the
    // next round goes on from there.
    if (!Guarded(s, [&] { read = jpeg_read_scanlines(&d, rows + first, height - first); })) return 0;
    DeliverWarnings(s);
    // A memory source never suspends; this only keeps a broken promise from spinning.
    if (read == 0) return Fail(s, 0, "no rows decoded");
    if (line != nullptr) {
      // One call per finished row, made outside the guarded step because the handler is foreign
      // code.
      for (JDIMENSION i = 0; i < read; ++i) line(s.instance);
    }
  }
  // Allowed only once all rows are read; the early returns above leave the cleanup to the scope
  // instead.
  if (!Guarded(s, [&] { jpeg_finish_decompress(&d); })) return 0;
  DeliverWarnings(s);
  return 1;
}

// Success does not clear the stored error, so it tells of the last failure and means something
// only right after a call gave 0. Text is cut to `size` with its terminator.
int GetLastJpegError(Handle handle, int* code, char* text, int size) {
  const HandleState& s = State(handle);
  if (code != nullptr) *code = s.error_code;
  if (text != nullptr && size > 0) std::snprintf(text, static_cast<std::size_t>(size), "%s", s.error_text);
  return 1;
}

// Null takes the handler away again, and Decompress then fails for want of a target.
int DefineHandlerRequestDecompressBitmap(BitmapHandler handler) {
  g_bitmap_handler.store(handler, std::memory_order_release);
  return 1;
}

// Needed only when a caller of Compress passes no buffer or one below the worst-case size.
int DefineHandlerRequestCompressStream(StreamHandler handler) {
  g_stream_handler.store(handler, std::memory_order_release);
  return 1;
}

int DefineHandlerAfterLineOperation(LineHandler handler) {
  g_line_handler.store(handler, std::memory_order_release);
  return 1;
}

int DefineHandlerJpegWarning(WarningHandler handler) {
  g_warning_handler.store(handler, std::memory_order_release);
  return 1;
}

// Null goes back to malloc.
int DefineHandlerAlloc(AllocHandler handler) {
  g_alloc_handler.store(handler, std::memory_order_release);
  return 1;
}

int DefineHandlerDealloc(DeallocHandler handler) {
  g_dealloc_handler.store(handler, std::memory_order_release);
  return 1;
}

// These three entries exist but do no work: each gives 0 and leaves its reason in the handle.
int GetMaxSize(Handle handle) { return Fail(State(handle), 0, "not supported"); }
int ReadHeader(Handle handle) { return Fail(State(handle), 0, "not supported"); }
int DecompressAfterReadHeader(Handle handle) { return Fail(State(handle), 0, "not supported"); }

namespace {

struct NamedEntry {
  std::string_view name;
  Entry entry;
};

// Drops the signature so that one table holds every function; a caller must cast the entry back to
// its exact type before calling it.
template <class F>
Entry AsEntry(F f) {
  return reinterpret_cast<Entry>(f);
}

class LinkedResolver : public Resolver {
 public:
  // The functions are linked in, so there is nothing to load and `error` stays untouched.
  bool Open(int& /*error*/) const override { return true; }

  // Names match exactly, case included. An unknown one gives null and ENOENT; a found one leaves
  // `error` as it was.
  Entry Find(std::string_view name, int& error) const override {
    static const NamedEntry kTable[] = {
        {"Create", AsEntry(&Create)},
        {"Destroy", AsEntry(&Destroy)},
        {"GetMaxSize", AsEntry(&GetMaxSize)},
        {"Compress", AsEntry(&Compress)},
        {"Decompress", AsEntry(&Decompress)},
        {"GetLastJpegError", AsEntry(&GetLastJpegError)},
        {"DefineHandlerRequestDecompressBitmap", AsEntry(&DefineHandlerRequestDecompressBitmap)},
        {"DefineHandlerRequestCompressStream", AsEntry(&DefineHandlerRequestCompressStream)},
        {"DefineHandlerAfterLineOperation", AsEntry(&DefineHandlerAfterLineOperation)},
        {"DefineHandlerJpegWarning", AsEntry(&DefineHandlerJpegWarning)},
        {"DefineHandlerAlloc", AsEntry(&DefineHandlerAlloc)},
        {"DefineHandlerDealloc", AsEntry(&DefineHandlerDealloc)},
        {"ReadHeader", AsEntry(&ReadHeader)},
        {"DecompressAfterReadHeader", AsEntry(&DecompressAfterReadHeader)},
    };
    for (const NamedEntry& e : kTable) {
      if (e.name == name) return e.entry;
    }
    error = ENOENT;
    return nullptr;
  }
};

}  // namespace

// Built once on first use, even with several threads calling, and the reference stays valid until
// the program exits.
const Resolver& LinkedLibrary() {
  static const LinkedResolver library;
  return library;
}

}  // namespace kd::imcodec

/*
 * Binds the codec library once per process and runs every compression and decompression through
 * the bound entry table. The first construction fills that table under the global lock; later
 * operations read it without the lock, which works because an instance exists only after a binding
 * succeeded. During an operation the library calls back into static handlers, which turn the
 * instance pointer given at creation into the object and use the stream or bitmap that the
 * operation stored there just before the call. A zero result from the library becomes an exception
 * carrying its last error.
 */
#include "foundation/imcodec_import.h"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "foundation/jpeg_alloc.h"

namespace kd {

namespace {

// Nothing checks the signature here: the type of the receiving slot must match the library's real
// entry, or the call through it is undefined.
template <class F>
F Cast(imcodec::Entry entry) {
  return reinterpret_cast<F>(entry);
}

}  // namespace

// The constructor holds this lock while it calls Load, which takes it again on the same thread, so
// the lock has to be re-entrant.
GSysCriticalSection& ImcodecImport::GlobalLock() {
  static GSysCriticalSection lock;
  return lock;
}

ImcodecImport::Dll& ImcodecImport::Library() {
  static Dll dll;
  return dll;
}

void ImcodecImport::Dll::Load(const imcodec::Resolver& library) {
  std::lock_guard lock(GlobalLock());
  int error = 0;
  if (!library.Open(error)) throw EIMCODEC(error, "\"imcodec.dll\" not loaded");

  // Looked up in this order; the first missing one ends the binding and no later one is looked up.
  Entries found;
  // The slot's own type selects the cast, so each name below must be paired with the field
  // declared for it.
  const auto find = [&](std::string_view name, auto& slot) {
    const imcodec::Entry entry = library.Find(name, error);
    if (entry == nullptr) {
      char text[GException::kMessageSize];
      // A string_view need not end in a zero byte, so its length is passed as the precision; a
      // long name is cut to the buffer.
      std::snprintf(text, sizeof text, "function: \"%.*s\" not loaded", static_cast<int>(name.size()), name.data());
      throw EIMCODEC(error, text);
    }
    slot = Cast<std::remove_reference_t<decltype(slot)>>(entry);
  };
  find("Create", found.create);
  find("Destroy", found.destroy);
  find("GetMaxSize", found.get_max_size);
  find("Compress", found.compress);
  find("Decompress", found.decompress);
  find("GetLastJpegError", found.get_last_jpeg_error);
  find("DefineHandlerRequestDecompressBitmap", found.define_handler_request_decompress_bitmap);
  find("DefineHandlerRequestCompressStream", found.define_handler_request_compress_stream);
  find("DefineHandlerAfterLineOperation", found.define_handler_after_line_operation);
  find("DefineHandlerJpegWarning", found.define_handler_jpeg_warning);
  find("DefineHandlerAlloc", found.define_handler_alloc);
  find("DefineHandlerDealloc", found.define_handler_dealloc);
  find("ReadHeader", found.read_header);
  find("DecompressAfterReadHeader", found.decompress_after_read_header);
  // Bypasses the throwing helper: a library without this entry still binds, and the slot stays
  // null for UseIntelIpp and IntelIppAvailable to test.
  found.use_intel_ipp = Cast<imcodec::UseIntelIppEntry>(library.Find("UseIntelIpp", error));

  // Called through the local table because entries_ is still empty, and before any handle exists,
  // so no codec instance is created without its handlers.
  found.define_handler_request_decompress_bitmap(&ImcodecImport::OnRequestDecompressBitmap);
  found.define_handler_request_compress_stream(&ImcodecImport::OnRequestCompressStream);
  found.define_handler_after_line_operation(&ImcodecImport::OnAfterLineOperation);
  found.define_handler_jpeg_warning(&ImcodecImport::OnJpegWarning);
  found.define_handler_alloc(&ImcodecAlloc);
  found.define_handler_dealloc(&ImcodecDealloc);

  // Published only after every step that can throw, so a failed binding leaves IsLoaded false.
  entries_ = found;
  library_ = &library;
}

void ImcodecImport::Dll::UnloadForTesting() {
  std::lock_guard lock(GlobalLock());
  entries_ = Entries{};
  library_ = nullptr;
}

ImcodecImport::ImcodecImport(const imcodec::Resolver& library) {
  {
    std::lock_guard lock(GlobalLock());
    Dll& dll = Library();
    if (!dll.IsLoaded()) dll.Load(library);
    handle_ = dll.Get().create(this);
  }
  // A throwing constructor never reaches its own destructor, so destroy is not called with handle
  // 0.
  if (handle_ == 0) throw EIMCODEC(0, "jpeg Error Create");
}

ImcodecImport::~ImcodecImport() {
  std::lock_guard lock(GlobalLock());
  Library().Get().destroy(handle_);
}

int ImcodecImport::ModeCode(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return imcodec::kModeDefault;
    case 2:
      return imcodec::kModeFast;
    default:
      return imcodec::kModeAccurate;
  }
}

// The unsigned casts make negative values fail too: -1 turns into 4294967295. The limits
// themselves pass, so a width of 8192 is accepted and 8193 throws.
void ImcodecImport::CheckMaxSize(int width, int height, int bits) {
  if (static_cast<unsigned>(width) > kMaxWidth) throw EIMCODEC_MaxSizeExceed("width");
  if (static_cast<unsigned>(height) > kMaxHeight) throw EIMCODEC_MaxSizeExceed("height");
  if (static_cast<unsigned>(bits) > kMaxBits) throw EIMCODEC_MaxSizeExceed("color_bits");
}

void ImcodecImport::ThrowLastError() const {
  int code = 0;
  char text[256] = {};
  Library().Get().get_last_jpeg_error(handle_, &code, text, sizeof text);
  throw EIMCODEC(code, text);
}

void ImcodecImport::Compress(GBBitmap& source, GStream& output, int quality, std::uint8_t mode) {
  current_stream_ = &output;
  current_target_ = &source;
  // Only whole-byte pixels the library reads as they are; anything else would be read at a wrong size.
  const int bits = source.BitsPerPixel();
  // CheckMaxSize would not do here: it refuses 32 bits, which compression accepts, and lets depths
  // such as 16 through.
  if (bits != 8 && bits != 24 && bits != 32) throw EIMCODEC_MaxSizeExceed("color_bits");
  auto* buffer = reinterpret_cast<std::uint8_t*>(output.GetBuffer());
  std::uint32_t size = output.GetCapacity();
  const int height = source.Height();
  // Starts at the last row, as OnRequestDecompressBitmap does, so both directions agree on row
  // order. The library may replace buffer and size through OnRequestCompressStream; afterwards
  // size is the JPEG length.
  if (Library().Get().compress(handle_, source.ScanLine(height - 1), source.Width(), height, bits / 8, &buffer, &size,
                               quality, ModeCode(mode)) == 0) {
    ThrowLastError();
  }
  output.SetSize(size);
}

int ImcodecImport::Decompress(GStream& input, GBBitmap* target, int scale, std::uint8_t mode, std::uint8_t flag_a,
                              std::uint8_t flag_b) {
  current_stream_ = &input;
  current_target_ = target;
  const std::uint32_t position = input.GetPosition();
  const std::uint32_t size = input.GetSize();
  // With position 100 and size 500 this gives 400; a position past the end gives 0 instead of
  // wrapping around.
  const std::uint32_t length = size > position ? size - position : 0;
  const auto* data = length > 0 ? reinterpret_cast<const std::uint8_t*>(input.GetBuffer()) + position : nullptr;
  const int result = Library().Get().decompress(handle_, data, length, scale, ModeCode(mode), flag_a, flag_b);
  if (result == 0) ThrowLastError();
  return result;
}

void ImcodecImport::UseIntelIpp(int value) {
  const imcodec::UseIntelIppEntry entry = Library().Get().use_intel_ipp;
  if (entry != nullptr) entry(handle_, value);
}

bool ImcodecImport::IntelIppAvailable() const { return Library().Get().use_intel_ipp != nullptr; }

std::uint8_t* ImcodecImport::OnRequestDecompressBitmap(void* instance, int width, int height, int bytes_per_pixel,
                                                       std::uint8_t** pixels) {
  auto& self = *static_cast<ImcodecImport*>(instance);
  CheckMaxSize(width, height, bytes_per_pixel * 8);
  // The limits are checked before the hook runs or the bitmap is resized. The hook receives the
  // address of current_target_, so it can replace the caller's bitmap or supply one where
  // Decompress was given null.
  self.OnRequestBitmap(width, height, bytes_per_pixel, &self.current_target_);
  GBBitmap* target = self.current_target_;
  if (target == nullptr) throw EIMCODEC(0, "no target bitmap");
  target->SetWidth(width);
  target->SetHeight(height);
  target->SetBitsPerPixel(bytes_per_pixel * 8);
  *pixels = target->ScanLine(target->Height() - 1);
  return *pixels;
}

std::uint32_t ImcodecImport::OnRequestCompressStream(void* instance, std::uint8_t** buffer, std::uint32_t written,
                                                     std::uint32_t* wanted) {
  GStream& stream = *static_cast<ImcodecImport*>(instance)->current_stream_;
  // The bytes already made become the contents, so that growing keeps them.
  stream.SetSize(written);
  // With 4096 bytes written and 8192 wanted, the size goes to 4096 and then 8192. The buffer
  // address is read again afterwards because growing may move it, and the capacity reported may
  // exceed the request.
  stream.SetSize(*wanted);
  *buffer = reinterpret_cast<std::uint8_t*>(stream.GetBuffer());
  *wanted = stream.GetCapacity();
  return *wanted;
}

int ImcodecImport::OnAfterLineOperation(void* instance) {
  static_cast<ImcodecImport*>(instance)->OnLine();
  return 0;
}

int ImcodecImport::OnJpegWarning(void* instance, int code, int count) {
  static_cast<ImcodecImport*>(instance)->OnWarning(code, count);
  return 0;
}

}  // namespace kd

#pragma once

#include <cstdint>

#include "foundation/critical_section.h"
#include "foundation/gexception.h"
#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/imcodec/imcodec.h"

namespace kd {

class EIMCODEC : public GException {
 public:
  EIMCODEC(int code, const char* text) noexcept : GException(code, text, 0) {}
};

// A picture over the codec's limits; the message names the limit: "width", "height" or "color_bits".
class EIMCODEC_MaxSizeExceed : public EIMCODEC {
 public:
  explicit EIMCODEC_MaxSizeExceed(const char* limit) noexcept : EIMCODEC(0, limit) {}
};

// The codec interface.
class JPEG {
 public:
  virtual ~JPEG() = default;
  virtual void Compress(GBBitmap& source, GStream& output, int quality, std::uint8_t mode) = 0;
  virtual int Decompress(GStream& input, GBBitmap* target, int scale, std::uint8_t mode, std::uint8_t flag_a,
                         std::uint8_t flag_b) = 0;
  virtual void ThirdOperation() = 0;
};

// One codec instance over the codec library. The first construction in the process binds the library;
// construction and destruction take the binding's global lock, the operations run without it. One thread
// uses an instance at a time; instances of different threads decode and encode in parallel.
class ImcodecImport : public JPEG {
 public:
  static constexpr int kMaxWidth = 8192;
  static constexpr int kMaxHeight = 8192;
  static constexpr int kMaxBits = 24;

  // The binding record, one per process: the library and its entries, empty until a binding succeeds.
  class Dll {
   public:
    struct Entries {
      imcodec::CreateEntry create = nullptr;
      imcodec::DestroyEntry destroy = nullptr;
      imcodec::QueryEntry get_max_size = nullptr;
      imcodec::CompressEntry compress = nullptr;
      imcodec::DecompressEntry decompress = nullptr;
      imcodec::GetLastJpegErrorEntry get_last_jpeg_error = nullptr;
      imcodec::DefineBitmapHandlerEntry define_handler_request_decompress_bitmap = nullptr;
      imcodec::DefineStreamHandlerEntry define_handler_request_compress_stream = nullptr;
      imcodec::DefineWarningHandlerEntry define_handler_jpeg_warning = nullptr;
      imcodec::DefineLineHandlerEntry define_handler_after_line_operation = nullptr;
      imcodec::DefineAllocHandlerEntry define_handler_alloc = nullptr;
      imcodec::DefineDeallocHandlerEntry define_handler_dealloc = nullptr;
      imcodec::QueryEntry read_header = nullptr;
      imcodec::QueryEntry decompress_after_read_header = nullptr;
      imcodec::UseIntelIppEntry use_intel_ipp = nullptr;  // optional
    };

    bool IsLoaded() const { return library_ != nullptr; }
    // Opens the library, looks its entries up and hands it the handlers, under the global lock. Throws
    // EIMCODEC `"imcodec.dll" not loaded` or `function: "<entry>" not loaded` with the resolver's error
    // code; a failed binding leaves the record empty, so the next construction tries again.
    void Load(const imcodec::Resolver& library);
    const Entries& Get() const { return entries_; }

    // Empties the record, so that a test binds again through a resolver of its own. No instance may exist.
    void UnloadForTesting();

   private:
    const imcodec::Resolver* library_ = nullptr;
    Entries entries_;
  };

  // Binds through `library` when the process is not bound yet; throws EIMCODEC "jpeg Error Create" when
  // the library makes no handle.
  explicit ImcodecImport(const imcodec::Resolver& library = imcodec::LinkedLibrary());
  ImcodecImport(const ImcodecImport&) = delete;
  ImcodecImport& operator=(const ImcodecImport&) = delete;
  ~ImcodecImport() override;

  // The JPEG form of an 8-, 24- or 32-bit source replaces the stream's contents from its start; the
  // stream's size becomes the JPEG length. Other depths throw EIMCODEC_MaxSizeExceed "color_bits".
  void Compress(GBBitmap& source, GStream& output, int quality, std::uint8_t mode) override;
  // Decodes the bytes from the stream's position to its size (the position stays) into the target, or
  // into the bitmap the OnRequestBitmap hook supplies, resized to the picture: 24 bits for colour, 8 for
  // grey. Scale 0 or 1 is full size, 2, 4 and 8 give 1/2, 1/4 and 1/8; the flags are not used.
  // Throws EIMCODEC (EIMCODEC_MaxSizeExceed over the limits); a hook's exception passes unchanged.
  int Decompress(GStream& input, GBBitmap* target, int scale, std::uint8_t mode, std::uint8_t flag_a,
                 std::uint8_t flag_b) override;
  void ThirdOperation() override {}

  // The library's processor switch, when it has one; the linked library has none (its SIMD is always on).
  void UseIntelIpp(int value);
  bool IntelIppAvailable() const;

  // Mode byte to the library's mode code: 0 -> 3, 1 -> 1, 2 -> 2, any other -> 1.
  static int ModeCode(std::uint8_t mode);
  // Throws EIMCODEC_MaxSizeExceed for the first limit exceeded, in the order width, height, bits.
  static void CheckMaxSize(int width, int height, int bits);

  static Dll& Library();

 protected:
  // May store a bitmap through `target`, which becomes the picture's target.
  virtual void OnRequestBitmap(int /*width*/, int /*height*/, int /*bytes_per_pixel*/, GBBitmap** /*target*/) {}
  // After each decoded row.
  virtual void OnLine() {}
  virtual void OnWarning(int /*code*/, int /*count*/) {}

 private:
  static GSysCriticalSection& GlobalLock();
  [[noreturn]] void ThrowLastError() const;

  // The library's handlers; `instance` is the ImcodecImport given to Create.
  static std::uint8_t* OnRequestDecompressBitmap(void* instance, int width, int height, int bytes_per_pixel,
                                                 std::uint8_t** pixels);
  static std::uint32_t OnRequestCompressStream(void* instance, std::uint8_t** buffer, std::uint32_t written,
                                               std::uint32_t* wanted);
  static int OnAfterLineOperation(void* instance);
  static int OnJpegWarning(void* instance, int code, int count);

  imcodec::Handle handle_ = 0;
  GStream* current_stream_ = nullptr;   // of the operation under way; not owned
  GBBitmap* current_target_ = nullptr;  // source or target of the operation under way; not owned
};

// A codec instance whose hooks call member functions of its owner; an empty member does nothing.
template <class T>
class ImcodecImportUse : public ImcodecImport {
 public:
  using BitmapRequest = void (T::*)(int width, int height, int bytes_per_pixel, GBBitmap** target);
  using Line = void (T::*)();
  using Warning = void (T::*)(int code, int count);

  ImcodecImportUse(T* owner, BitmapRequest bitmap_request, Line line, Warning warning)
      : owner_(owner), bitmap_request_(bitmap_request), line_(line), warning_(warning) {}

 protected:
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) override {
    if (owner_ != nullptr && bitmap_request_ != nullptr)
      (owner_->*bitmap_request_)(width, height, bytes_per_pixel, target);
  }
  void OnLine() override {
    if (owner_ != nullptr && line_ != nullptr) (owner_->*line_)();
  }
  void OnWarning(int code, int count) override {
    if (owner_ != nullptr && warning_ != nullptr) (owner_->*warning_)(code, count);
  }

 private:
  T* owner_;  // not owned
  BitmapRequest bitmap_request_;
  Line line_;
  Warning warning_;
};

}  // namespace kd

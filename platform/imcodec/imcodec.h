#pragma once

// The JPEG codec library the codec binding stands on, linked in and reached through a resolver by entry
// name. A handle is one codec instance; one thread uses a handle at a time, different handles run at once.
// Failures are a zero result with GetLastJpegError; the library throws nothing of its own, while an
// exception from a handler passes through to the caller unchanged and leaves the handle usable.

#include <cstdint>
#include <string_view>

namespace kd::imcodec {

using Handle = std::uintptr_t;

// Mode codes: 2 is the fast path, 1 and 3 the accurate one.
inline constexpr int kModeAccurate = 1;
inline constexpr int kModeFast = 2;
inline constexpr int kModeDefault = 3;

// Called once the scaled size is known; returns the pixel memory (also stored through `pixels`), into
// which the rows go bottom row first, each padded to a multiple of 4 bytes. May throw.
using BitmapHandler = std::uint8_t* (*)(void* instance, int width, int height, int bytes_per_pixel,
                                        std::uint8_t** pixels);
// Makes `*wanted` bytes of room behind `*buffer`, keeping the first `written`; returns the new capacity,
// also stored through `wanted`. May throw.
using StreamHandler = std::uint32_t (*)(void* instance, std::uint8_t** buffer, std::uint32_t written,
                                        std::uint32_t* wanted);
using LineHandler = int (*)(void* instance);
using WarningHandler = int (*)(void* instance, int code, int count);
// The library's own working memory (handle state, row tables); null when memory runs out.
using AllocHandler = void* (*)(int unused, std::uint32_t size);
using DeallocHandler = void (*)(int unused, void* block);

// Non-zero; 0 only when memory runs out. `instance` comes back as the first argument of the handlers.
Handle Create(void* instance);
int Destroy(Handle handle);
// Encodes bottom-up rows padded to 4 bytes (1 byte grey, 3 blue-green-red, 4 blue-green-red-unused)
// from the start of `*buffer`, which holds `*size` bytes; more room comes through the stream handler.
// On success `*size` is the JPEG length.
int Compress(Handle handle, const std::uint8_t* pixels, int width, int height, int bytes_per_pixel,
             std::uint8_t** buffer, std::uint32_t* size, int quality, int mode_code);
// Decodes `length` bytes at scale 0 or 1 (full size), 2, 4 or 8; target memory only through the bitmap
// handler. The flags are accepted and not used.
int Decompress(Handle handle, const std::uint8_t* data, std::uint32_t length, int scale, int mode_code,
               std::uint8_t flag_a, std::uint8_t flag_b);
// The handle's last failure: its code and a zero-terminated text cut to `size` bytes.
int GetLastJpegError(Handle handle, int* code, char* text, int size);

// Process-wide; registered once, before the first handle.
int DefineHandlerRequestDecompressBitmap(BitmapHandler handler);
int DefineHandlerRequestCompressStream(StreamHandler handler);
int DefineHandlerAfterLineOperation(LineHandler handler);
int DefineHandlerJpegWarning(WarningHandler handler);
int DefineHandlerAlloc(AllocHandler handler);
int DefineHandlerDealloc(DeallocHandler handler);

// Present for the binding's lookup and never called: each fails.
int GetMaxSize(Handle handle);
int ReadHeader(Handle handle);
int DecompressAfterReadHeader(Handle handle);

using CreateEntry = decltype(&Create);
using DestroyEntry = decltype(&Destroy);
using CompressEntry = decltype(&Compress);
using DecompressEntry = decltype(&Decompress);
using GetLastJpegErrorEntry = decltype(&GetLastJpegError);
using DefineBitmapHandlerEntry = decltype(&DefineHandlerRequestDecompressBitmap);
using DefineStreamHandlerEntry = decltype(&DefineHandlerRequestCompressStream);
using DefineLineHandlerEntry = decltype(&DefineHandlerAfterLineOperation);
using DefineWarningHandlerEntry = decltype(&DefineHandlerJpegWarning);
using DefineAllocHandlerEntry = decltype(&DefineHandlerAlloc);
using DefineDeallocHandlerEntry = decltype(&DefineHandlerDealloc);
using QueryEntry = decltype(&GetMaxSize);
using UseIntelIppEntry = int (*)(Handle handle, int value);

// Any entry, to be cast back to its own type by the one who asked for it by name.
using Entry = void (*)();

// Stands for loading the library by name and looking its entries up: nothing is loaded from a file.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // False when the library is not there; `error` then holds the system's code for it.
  virtual bool Open(int& error) const = 0;
  // The entry of that name, or null with `error` set.
  virtual Entry Find(std::string_view name, int& error) const = 0;
};

// The table of this library's entries; it has no "UseIntelIpp".
const Resolver& LinkedLibrary();

}  // namespace kd::imcodec

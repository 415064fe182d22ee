/*
 * Writes a WinBitmap out as an uncompressed BMP and reads one back from a path, an open descriptor
 * or a block of memory. Both ways of loading check the header against the real length first. They
 * then fill the present pixel memory when width, height and depth agree, or else fill a newly
 * allocated section and hand it to AdoptLoadedSection. Bad input ends in EWBitmap, while a save
 * that meets a system error returns false with errno set.
 */
#include "foundation/bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "foundation/win_bitmap.h"
#include "platform/fd/durable_write.h"
#include "platform/fd/unique_fd.h"

namespace kd {

static_assert(std::endian::native == std::endian::little, "the BMP headers are copied as they lie in memory");

namespace {

constexpr mode_t kNewFileMode = 0644;

// pread may give fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is retried, and a file that ends before `count` bytes counts as failure. The descriptor's
// own position is neither used nor moved.
bool ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(fd, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The lowest byte goes first and `out` moves past what was written, so calls in a row lay fields
// out without gaps: 0x4D42 becomes 42 4D.
template <typename T>
void PutLittle(std::uint8_t*& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

template <typename T>
T GetLittle(const std::uint8_t* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
  return value;
}

// Read field by field at offsets 0, 2, 6, 8 and 10: the struct in memory has padding after `type`,
// so the 14 bytes cannot simply be copied over it.
BitmapFileHeader ParseFileHeader(const std::uint8_t* bytes) {
  BitmapFileHeader file;
  file.type = GetLittle<std::uint16_t>(bytes);
  file.size = GetLittle<std::uint32_t>(bytes + 2);
  file.reserved1 = GetLittle<std::uint16_t>(bytes + 6);
  file.reserved2 = GetLittle<std::uint16_t>(bytes + 8);
  file.off_bits = GetLittle<std::uint32_t>(bytes + 10);
  return file;
}

// What a header needs of the file: its colour entries and its rows. A header the bitmap cannot hold, or
// one whose rows the file does not have, is refused before anything is allocated: the file's numbers
// would otherwise size the pixel memory.
struct Layout {
  int colour_entries = 0;
  std::int64_t row_bytes = 0;
};

Layout CheckHeader(const BitmapInfoHeader& header, std::int64_t file_size) {
  if (header.width <= 0 || header.height <= 0 || !IsSupportedBitmapDepth(header.bit_count) ||
      header.compression != kBmpUncompressed) {
    throw EWBitmap("file corrupted");
  }
  Layout layout;
  layout.colour_entries = BitmapColourEntries(header.bit_count);
  const std::int64_t stride = BitmapStride(header.width, header.bit_count);
  // With no colour entries, a stride of 300 and a height of 10, a file of 3054 bytes leaves room
  // for 3000, and 3000 / 10 = 300 passes; at 3053 bytes the quotient is 299 and the header is
  // refused.
  const std::int64_t room = file_size - (kBmpTableOffset + 4 * layout.colour_entries);
  // stride × height > room, by division: the product of a hostile width and height can pass 64 bits.
  if (room < 0 || stride > room / header.height) throw EWBitmap("file corrupted");
  // Cannot overflow: the check above bounds the product by `room`.
  layout.row_bytes = stride * header.height;
  return layout;
}

bool SameGeometry(const SectionRecord& record, const BitmapInfoHeader& header) {
  return record.width == header.width && record.height == header.height && record.bits_pixel == header.bit_count;
}

}  // namespace

bool WinBitmap::SaveToFile(const std::filesystem::path& path) const { return SaveToFile(-1, path); }

bool WinBitmap::SaveToFile(int folder, const std::filesystem::path& path) const {
  const int depth = record_.bits_pixel;
  const int entries = BitmapColourEntries(depth);

  std::uint8_t file_header[kBmpFileHeaderSize];
  std::uint8_t* out = file_header;
  PutLittle<std::uint16_t>(out, kBmpType);
  PutLittle<std::uint32_t>(out, 0);
  PutLittle<std::uint16_t>(out, 0);
  PutLittle<std::uint16_t>(out, 0);
  // Rows start right after the colour table: 256 entries give 54 + 1024 = 1078.
  PutLittle<std::uint32_t>(out, static_cast<std::uint32_t>(kBmpTableOffset + 4 * entries));
  // The header and its colours go out as one run of bytes from info_, so the table must directly
  // follow the header in BitmapInfo.
  const std::size_t info_bytes = sizeof(BitmapInfoHeader) + 4 * static_cast<std::size_t>(entries);
  const std::size_t row_bytes =
      static_cast<std::size_t>(record_.width_bytes) * static_cast<std::size_t>(record_.height);

  const std::span<const std::uint8_t> pieces[] = {{file_header, sizeof file_header},
                                                  {reinterpret_cast<const std::uint8_t*>(&info_), info_bytes},
                                                  {static_cast<const std::uint8_t*>(record_.bits), row_bytes}};
  const FileReplacement file{.path = path, .folder = folder, .pieces = pieces, .mode = kNewFileMode};
  try {
    ReplaceFilesAtomically({&file, 1});
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

void WinBitmap::LoadFromFile(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw EWBitmap("file not found");
  LoadFromOpenFile(file.get());
}

void WinBitmap::LoadFromOpenFile(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) throw EWBitmap("file corrupted");

  std::uint8_t headers[kBmpTableOffset];
  if (!ReadAt(file, headers, sizeof headers, 0)) throw EWBitmap("file corrupted");
  // The file header is read for its length only: its type, size and pixel offset are not relied on.
  BitmapInfo loaded = info_;
  std::memcpy(&loaded.header, headers + kBmpInfoOffset, sizeof(BitmapInfoHeader));
  const Layout layout = CheckHeader(loaded.header, status.st_size);
  // `loaded` began as a copy of info_, so entries past those read here keep their present colours.
  if (!ReadAt(file, loaded.colors, 4 * static_cast<std::size_t>(layout.colour_entries), kBmpTableOffset)) {
    throw EWBitmap("file corrupted");
  }

  const std::int64_t rows_at = kBmpTableOffset + 4 * layout.colour_entries;
  const auto row_bytes = static_cast<std::size_t>(layout.row_bytes);
  if (SameGeometry(record_, loaded.header)) {
    if (!ReadAt(file, record_.bits, row_bytes, rows_at)) throw EWBitmap("file corrupted");
    info_ = loaded;
    return;
  }
  // The rows go into separate memory first, so a short file throws while the bitmap still has its
  // old pixels and header.
  PixelMemory memory = AllocateSection(loaded.header.width, loaded.header.height, loaded.header.bit_count);
  if (!ReadAt(file, memory.get(), row_bytes, rows_at)) throw EWBitmap("file corrupted");
  AdoptLoadedSection(loaded, std::move(memory));
}

void WinBitmap::LoadFromMemory(std::span<const std::uint8_t> image) {
  if (image.size() < static_cast<std::size_t>(kBmpTableOffset)) throw EWBitmap("file corrupted");
  const BitmapFileHeader file = ParseFileHeader(image.data());
  BitmapInfo loaded = info_;
  std::memcpy(&loaded.header, image.data() + kBmpInfoOffset, sizeof(BitmapInfoHeader));
  const auto image_size = static_cast<std::int64_t>(image.size());
  const Layout layout = CheckHeader(loaded.header, image_size);
  // CheckHeader measured the room from the end of the colour table, but the rows are taken from
  // off_bits, which may lie further on, so their end is checked again. The sum is 64-bit and
  // cannot wrap.
  if (file.off_bits + layout.row_bytes > image_size) throw EWBitmap("file corrupted");
  const std::uint8_t* rows = image.data() + file.off_bits;
  const auto row_bytes = static_cast<std::size_t>(layout.row_bytes);

  if (SameGeometry(record_, loaded.header)) {
    std::memcpy(record_.bits, rows, row_bytes);
    // Only the header is taken over; the colours in info_ stay as they were.
    info_.header = loaded.header;
    return;
  }
  PixelMemory memory = AllocateSection(loaded.header.width, loaded.header.height, loaded.header.bit_count);
  std::memcpy(memory.get(), rows, row_bytes);
  AdoptLoadedSection(loaded, std::move(memory));
}

void WinBitmap::ClearHeader() {
  info_ = BitmapInfo{};
  record_ = SectionRecord{};
}

}  // namespace kd

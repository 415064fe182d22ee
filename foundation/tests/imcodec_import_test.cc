/*
 * Tests decoding and encoding through ImcodecImport against libjpeg-turbo's own results for the
 * same input. Synthetic pictures are encoded, passed through a memory stream, decoded into a
 * WinBitmap and compared row by row with a reference decode; compression is compared byte for
 * byte. Further tests cover size and depth limits, the overridable hooks for bitmap request, line
 * and warning, stream positions, damaged input, and reuse of one codec after a failure. Decompress
 * reads from the stream's current position, so the helpers rewind after filling.
 */
#include "foundation/imcodec_import.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory_stream.h"
#include "foundation/win_bitmap.h"
#include "platform/imcodec/tests/jpeg_test_pictures.h"

namespace kd {
namespace {

using jpeg_test::Decoded;

// Clearing first keeps the tail of a longer earlier picture from trailing a shorter one. The
// rewind is needed because writing leaves the position at the end.
void Fill(GMemoryStream& stream, std::span<const std::uint8_t> bytes) {
  stream.Clear();
  stream.Write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
  stream.SetPosition(0);
}

// Copies the whole stream from its start, whatever its position, so the result stays valid when
// the stream changes later.
std::vector<std::uint8_t> Contents(const GStream& stream) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
  return std::vector<std::uint8_t>(p, p + stream.GetSize());
}

// Every row's pixel bytes (not the padding, which neither decoder writes) at the same place in memory.
::testing::AssertionResult SameRows(const WinBitmap& bitmap, const Decoded& expected) {
  // Shape is compared first because the loop below takes its row count and lengths from the
  // expected picture and would otherwise read past a smaller bitmap.
  if (bitmap.Width() != expected.width || bitmap.Height() != expected.height ||
      bitmap.BitsPerPixel() != expected.components * 8) {
    return ::testing::AssertionFailure() << "bitmap " << bitmap.Width() << "x" << bitmap.Height() << "x"
                                         << bitmap.BitsPerPixel() << ", expected " << expected.width << "x"
                                         << expected.height << "x" << expected.components * 8;
  }
  const auto stride = static_cast<std::size_t>(BitmapStride(expected.width, expected.components * 8));
  // The bottom picture row has the lowest address, so adding strides from here walks up the
  // picture: with height 240, memory row 0 is picture row 239.
  const std::uint8_t* memory = bitmap.ScanLine(bitmap.Height() - 1);
  for (int m = 0; m < expected.height; ++m) {
    if (std::memcmp(memory + m * stride, expected.bytes.data() + m * stride,
                    static_cast<std::size_t>(expected.width) * expected.components) != 0) {
      return ::testing::AssertionFailure()
             << "memory row " << m << " (picture row " << expected.height - 1 - m << ") differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// Writes the picture's rows (top row first, packed) into a bitmap of the given depth.
void Paint(WinBitmap& bitmap, const std::vector<std::uint8_t>& picture, int width, int height, int bits) {
  // Size and depth must be set before the first ScanLine call, since they determine where the rows
  // lie.
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  bitmap.SetBitsPerPixel(bits);
  // Bytes per packed source row, for example 201 * 24 / 8 = 603. The bitmap's rows may be longer,
  // which is why they are copied one at a time.
  const std::size_t row = static_cast<std::size_t>(width) * bits / 8;
  for (int r = 0; r < height; ++r) std::memcpy(bitmap.ScanLine(r), &picture[r * row], row);
}

// A type of the test's own, which the codec cannot raise itself. Catching it proves that a hook's
// exception came through unchanged.
struct OwnFailure : std::runtime_error {
  OwnFailure() : std::runtime_error("own failure") {}
};

// A codec whose hooks record what they see; the bitmap request can supply a bitmap or throw.
class RecordingCodec : public ImcodecImport {
 public:
  // Borrowed, not owned: the bitmap must outlive the decode. When null, the hook leaves the
  // caller's target as it is.
  GBBitmap* supply = nullptr;
  bool throw_own = false;
  int requested_width = 0;
  int requested_height = 0;
  int requested_bytes = 0;
  int lines = 0;
  std::vector<std::pair<int, int>> warnings;

 protected:
  void OnRequestBitmap(int width, int height, int bytes_per_pixel, GBBitmap** target) override {
    requested_width = width;
    requested_height = height;
    requested_bytes = bytes_per_pixel;
    // Thrown after the request is recorded, so a test can still read the announced size.
    if (throw_own) throw OwnFailure();
    if (supply != nullptr) *target = supply;
  }
  void OnLine() override { ++lines; }
  void OnWarning(int code, int count) override { warnings.emplace_back(code, count); }
};

class ImcodecImportTest : public ::testing::Test {
 protected:
  // The JPEG as a real file in the test's folder, read back into a stream.
  void LoadFile(GMemoryStream& stream, const std::vector<std::uint8_t>& jpeg, const char* name) {
    const auto path = folder_.path() / name;
    jpeg_test::WriteFile(path, jpeg);
    Fill(stream, jpeg_test::ReadFile(path));
  }

  static std::vector<std::uint8_t> Colour(int width, int height, int subsampling = TJSAMP_420, unsigned seed = 1) {
    const auto picture = jpeg_test::SyntheticPicture(width, height, 3, seed);
    return jpeg_test::EncodeJpeg(picture, width, height, TJPF_BGR, subsampling, 90);
  }

  // GoogleTest builds a new fixture for each test, so this folder object is not shared between
  // tests that reuse a file name.
  TempFolder folder_;
};

TEST_F(ImcodecImportTest, DecodesAsTheLibraryDoesAtEveryScaleAndMode) {
  struct Picture {
    const char* name;
    int width;
    int height;
    int components;
    int subsampling;
  };
  // With four scales and two modes these make 32 decodes. The odd size matters when scaling:
  // libjpeg rounds up, so 641 columns at half size become 321.
  const Picture pictures[] = {
      {"colour420.jpg", 640, 480, 3, TJSAMP_420},
      {"colour444.jpg", 640, 480, 3, TJSAMP_444},
      {"grey.jpg", 640, 480, 1, TJSAMP_GRAY},
      {"odd.jpg", 641, 479, 3, TJSAMP_420},
  };
  ImcodecImport codec;
  WinBitmap target;  // reused, as a decoder reuses its pooled bitmap
  GMemoryStream stream;
  for (const Picture& p : pictures) {
    const auto pixels = jpeg_test::SyntheticPicture(p.width, p.height, p.components, 7);
    const auto jpeg =
        jpeg_test::EncodeJpeg(pixels, p.width, p.height, p.components == 1 ? TJPF_GRAY : TJPF_BGR, p.subsampling, 90);
    LoadFile(stream, jpeg, p.name);
    for (int scale : {1, 2, 4, 8}) {
      for (std::uint8_t mode : {1, 2}) {
        SCOPED_TRACE(std::string(p.name) + " scale " + std::to_string(scale) + " mode " + std::to_string(mode));
        EXPECT_NE(codec.Decompress(stream, &target, scale, mode, 1, 0), 0);
        EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(jpeg, scale, mode == 2)));
        // The position is back at the start after a decode, which is what lets the loop decode one
        // stream eight times without rewinding.
        EXPECT_EQ(stream.GetPosition(), 0u);
      }
    }
  }
}

TEST_F(ImcodecImportTest, ScaleZeroIsFullSize) {
  ImcodecImport codec;
  WinBitmap target;
  GMemoryStream stream;
  const auto jpeg = Colour(320, 240);
  LoadFile(stream, jpeg, "frame.jpg");
  codec.Decompress(stream, &target, 0, 1, 1, 0);
  EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(jpeg, 1, false)));
}

TEST(ImcodecModeCode, MapsModeBytesToLibraryCodes) {
  // Only 0 and 2 have codes of their own besides 1; anything else falls back to 1. Trying 17 and
  // 255 rules out a mere range of small values.
  const std::pair<std::uint8_t, int> cases[] = {{0, 3}, {1, 1}, {2, 2}, {3, 1}, {17, 1}, {255, 1}};
  for (const auto& [mode, code] : cases) EXPECT_EQ(ImcodecImport::ModeCode(mode), code) << int{mode};
}

TEST_F(ImcodecImportTest, LimitsAreCheckedOnTheHeaderBeforeAnyBitmapIsAskedFor) {
  RecordingCodec codec;
  GMemoryStream stream;
  // Encoded small, after which only the size in the header is rewritten. A real 8192 x 8192
  // picture in three bytes per pixel would take 201,326,592 bytes; here the decode never gets that
  // far.
  auto jpeg = Colour(16, 16);

  // The limits themselves pass: the hook is reached and stops the decode with its own exception.
  jpeg_test::PatchFrameSize(jpeg, 8192, 8192);
  LoadFile(stream, jpeg, "largest.jpg");
  codec.throw_own = true;
  EXPECT_THROW(codec.Decompress(stream, nullptr, 1, 1, 1, 0), OwnFailure);
  EXPECT_EQ(codec.requested_width, 8192);
  EXPECT_EQ(codec.requested_height, 8192);
  EXPECT_EQ(codec.requested_bytes, 3);

  const auto cmyk_pixels = jpeg_test::SyntheticPicture(32, 32, 4, 3);
  const auto cmyk = jpeg_test::EncodeJpeg(cmyk_pixels, 32, 32, TJPF_CMYK, TJSAMP_420, 90);
  struct Case {
    int width;
    int height;
    bool use_cmyk;
    const char* limit;
  };
  // The first case exceeds both limits and must report width, which fixes the order of the checks.
  // The last case ignores its zero sizes and uses the unpatched four-component picture, whose 32 x
  // 32 pixels are within bounds, so only its depth can be refused.
  const Case cases[] = {
      {8193, 8193, false, "width"},
      {8192, 8193, false, "height"},
      {0, 0, true, "color_bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto bytes = c.use_cmyk ? cmyk : Colour(16, 16);
    if (!c.use_cmyk) jpeg_test::PatchFrameSize(bytes, c.width, c.height);
    LoadFile(stream, bytes, "over.jpg");
    // The hook has run once above and left 8192 here; without the reset the check after the decode
    // would fail.
    codec.requested_width = 0;
    // The hook is still set to throw OwnFailure, which this handler does not catch, so a limit
    // checked too late cannot pass for a refusal.
    try {
      codec.Decompress(stream, nullptr, 1, 1, 1, 0);
      ADD_FAILURE() << "no exception";
    } catch (const EIMCODEC_MaxSizeExceed& e) {
      EXPECT_STREQ(e.what(), c.limit);
      EXPECT_EQ(e.GetCode(), 0);
    }
    EXPECT_EQ(codec.requested_width, 0) << "the hook was reached";
    // Callers that drop the frame catch the base class.
    EXPECT_THROW(codec.Decompress(stream, nullptr, 1, 1, 1, 0), EIMCODEC);
  }
}

TEST_F(ImcodecImportTest, RefusesScalesOtherThanOneTwoFourAndEight) {
  ImcodecImport codec;
  WinBitmap target;
  GMemoryStream stream;
  LoadFile(stream, Colour(64, 48), "frame.jpg");
  try {
    codec.Decompress(stream, &target, 3, 1, 1, 0);
    FAIL() << "no exception";
  } catch (const EIMCODEC& e) {
    EXPECT_STREQ(e.what(), "scale");
    EXPECT_EQ(e.GetCode(), 0);
  }
  // Still the empty bitmap it began as: the scale is refused before the target is given a size.
  EXPECT_EQ(target.Width(), 0);
}

TEST_F(ImcodecImportTest, NullTargetTakesTheHooksBitmapOrFails) {
  GMemoryStream stream;
  const auto jpeg = Colour(320, 240);
  LoadFile(stream, jpeg, "frame.jpg");

  RecordingCodec supplied;
  WinBitmap hooks_bitmap;
  // The hook hands over an empty bitmap and the decode sizes it, here to 160 x 120.
  supplied.supply = &hooks_bitmap;
  supplied.Decompress(stream, nullptr, 2, 1, 1, 0);
  EXPECT_TRUE(SameRows(hooks_bitmap, jpeg_test::ReferenceDecode(jpeg, 2, false)));

  // The base class hook supplies nothing, so a null target leaves no place for the pixels. The
  // code is 0 because the failure is the wrapper's own and not one of libjpeg's.
  ImcodecImport plain;
  try {
    plain.Decompress(stream, nullptr, 1, 1, 1, 0);
    FAIL() << "no exception";
  } catch (const EIMCODEC& e) {
    EXPECT_EQ(e.GetCode(), 0);
  }
}

TEST_F(ImcodecImportTest, TargetOfAnotherSizeAndDepthComesBackWithThePictures) {
  ImcodecImport codec;
  // Too small in each respect: 320 x 240 at 8 bits holds 76,800 pixel bytes, while the picture
  // needs 640 * 480 * 3 = 921,600. Width, height and depth must change before rows are written.
  WinBitmap target(nullptr, 320, 240, 8);
  GMemoryStream stream;
  const auto jpeg = Colour(640, 480);
  LoadFile(stream, jpeg, "frame.jpg");
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(jpeg, 1, false)));
}

TEST_F(ImcodecImportTest, ReadsFromThePositionAndLeavesItThere) {
  ImcodecImport codec;
  WinBitmap target;
  GMemoryStream stream;
  const auto jpeg = Colour(160, 120);

  LoadFile(stream, jpeg, "frame.jpg");
  // At the end there is nothing to read. The full JPEG lies before the position, so success would
  // mean it had been ignored.
  stream.SetPosition(stream.GetSize());
  EXPECT_THROW(codec.Decompress(stream, &target, 1, 1, 1, 0), EIMCODEC);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());

  // A decode that began at offset 0 would meet 0x5A instead of the FF D8 marker that opens a JPEG.
  std::vector<std::uint8_t> prefixed(100 + jpeg.size(), 0x5A);
  std::copy(jpeg.begin(), jpeg.end(), prefixed.begin() + 100);
  LoadFile(stream, prefixed, "prefixed.bin");
  stream.SetPosition(100);
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(jpeg, 1, false)));
  EXPECT_EQ(stream.GetPosition(), 100u);
}

TEST_F(ImcodecImportTest, CorruptDataWarnsAndGarbageFailsWithTheLibrarysError) {
  RecordingCodec codec;
  WinBitmap target;
  GMemoryStream stream;
  const auto good = Colour(320, 240);

  // An end-of-image marker in the middle of the entropy data: the rest of the picture is lost, not the decode.
  auto corrupt = good;
  corrupt[corrupt.size() / 2] = 0xFF;
  corrupt[corrupt.size() / 2 + 1] = 0xD9;
  LoadFile(stream, corrupt, "corrupt.jpg");
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_FALSE(codec.warnings.empty());
  // The size comes from the header, which is intact, so the damage does not shrink the bitmap.
  EXPECT_EQ(target.Width(), 320);
  EXPECT_EQ(target.Height(), 240);

  std::vector<std::uint8_t> garbage = jpeg_test::SyntheticPicture(50, 20, 1, 9);
  // Forces a first byte other than 0xFF, so the data cannot open with a start-of-image marker by
  // chance.
  garbage[0] = 0x12;
  LoadFile(stream, garbage, "garbage.jpg");
  try {
    codec.Decompress(stream, &target, 1, 1, 1, 0);
    FAIL() << "no exception";
  } catch (const EIMCODEC& e) {
    // Here the code is libjpeg's message number, unlike the 0 given for refused scales and limits.
    EXPECT_EQ(e.GetCode(), JERR_NO_SOI);
    // A search from the end limited to index 0 is a prefix test; libjpeg appends the two bytes it
    // found to this message.
    EXPECT_EQ(std::string(e.what()).rfind("Not a JPEG file", 0), 0u) << e.what();
  }

  LoadFile(stream, good, "good.jpg");
  // The same codec has now been through a warning and an error, and neither may affect this
  // decode.
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(good, 1, false)));
}

TEST_F(ImcodecImportTest, TruncatedFileWarnsAndCompletes) {
  RecordingCodec codec;
  WinBitmap target;
  GMemoryStream stream;
  auto jpeg = Colour(320, 240);
  // Keeps the header and part of the image data. On early end of input libjpeg warns, supplies an
  // end marker of its own and fills in the rows it lacks, so the decode still delivers 240 lines.
  jpeg.resize(jpeg.size() * 2 / 3);
  LoadFile(stream, jpeg, "truncated.jpg");
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_NE(std::find(codec.warnings.begin(), codec.warnings.end(), std::make_pair(static_cast<int>(JWRN_JPEG_EOF), 1)),
            codec.warnings.end());
  EXPECT_EQ(codec.lines, 240);
  EXPECT_EQ(target.Height(), 240);
}

TEST_F(ImcodecImportTest, HookExceptionReachesTheCallerAndTheInstanceStaysUsable) {
  RecordingCodec codec;
  WinBitmap target;
  GMemoryStream stream;
  const auto jpeg = Colour(320, 240);
  LoadFile(stream, jpeg, "frame.jpg");
  // A target is passed this time, so the exception also shows that the bitmap hook runs even when
  // the caller has a bitmap ready.
  codec.throw_own = true;
  EXPECT_THROW(codec.Decompress(stream, &target, 1, 1, 1, 0), OwnFailure);
  codec.throw_own = false;
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_TRUE(SameRows(target, jpeg_test::ReferenceDecode(jpeg, 1, false)));
}

TEST_F(ImcodecImportTest, LineHookRunsOncePerRow) {
  RecordingCodec codec;
  WinBitmap target;
  GMemoryStream stream;
  LoadFile(stream, Colour(640, 480), "frame.jpg");
  codec.Decompress(stream, &target, 1, 1, 1, 0);
  EXPECT_EQ(codec.lines, 480);
  // The counter adds up across decodes. Lines are counted in the result and not in the source: 480
  // / 4 = 120.
  codec.lines = 0;
  codec.Decompress(stream, &target, 4, 2, 1, 0);
  EXPECT_EQ(codec.lines, 120);
}

TEST_F(ImcodecImportTest, ServerArchiveShapeReencodesASmallerCopyIntoTheSameStream) {
  for (int scale : {2, 4}) {
    SCOPED_TRACE(scale);
    ImcodecImport codec;
    WinBitmap picture;
    GMemoryStream stream;
    LoadFile(stream, Colour(640, 480), "archive.jpg");
    codec.Decompress(stream, &picture, scale, 2, 1, 0);
    // The decoded pixels now live in the bitmap, so the source JPEG can be dropped and its stream
    // reused for the output.
    stream.SetSize(0);
    codec.Compress(picture, stream, 50, 2);
    const auto bytes = Contents(stream);
    const jpeg_test::Header header = jpeg_test::ReadHeader(bytes);
    EXPECT_EQ(header.width, 640 / scale);
    EXPECT_EQ(header.height, 480 / scale);
    EXPECT_EQ(jpeg_test::ReferenceDecode(bytes, 1, false).height, 480 / scale);
  }
}

TEST_F(ImcodecImportTest, ClipExportShapeDecodesAnEighthIntoItsOwnBitmap) {
  ImcodecImport codec;
  // Starts at a single pixel and must grow to 80 x 60, an eighth of the source in each direction.
  WinBitmap own(nullptr, 1, 1, 24);
  GMemoryStream stream;
  const auto jpeg = Colour(640, 480);
  LoadFile(stream, jpeg, "clip.jpg");
  codec.Decompress(stream, &own, 8, 1, 1, 0);
  EXPECT_TRUE(SameRows(own, jpeg_test::ReferenceDecode(jpeg, 8, false)));
  EXPECT_EQ(own.Width(), 80);
}

// Our encoder's bytes are the library's own for the same pixels, quality, subsampling and DCT.
TEST_F(ImcodecImportTest, CompressesAsTheLibraryDoesIntoAnEmptyStream) {
  struct Case {
    int bits;
    int pixel_format;
    int subsampling;
  };
  // A 32-bit source is encoded as BGRX, where the fourth byte is skipped, so its JPEG has colour
  // but no fourth component.
  const Case cases[] = {{8, TJPF_GRAY, TJSAMP_GRAY}, {24, TJPF_BGR, TJSAMP_420}, {32, TJPF_BGRX, TJSAMP_420}};
  const int width = 201;
  const int height = 97;
  ImcodecImport codec;
  // The deleter releases the compressor even when the assertion in the loop returns early.
  std::unique_ptr<void, int (*)(void*)> raw(tjInitCompress(), tjDestroy);
  for (const Case& c : cases) {
    const auto picture = jpeg_test::SyntheticPicture(width, height, c.bits / 8, 5);
    WinBitmap source;
    Paint(source, picture, width, height, c.bits);
    for (int quality : {50, 90}) {
      for (std::uint8_t mode : {1, 2}) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " quality " + std::to_string(quality) + " mode " +
                     std::to_string(mode));
        GMemoryStream stream;
        codec.Compress(source, stream, quality, mode);

        unsigned char* expected = nullptr;
        unsigned long expected_size = 0;
        // The bottom row has the lowest address, so it is passed as the buffer start together with
        // the bottom-up flag. A null output pointer with size 0 makes the library allocate the
        // buffer.
        ASSERT_EQ(
            tjCompress2(raw.get(), source.ScanLine(height - 1), width, static_cast<int>(BitmapStride(width, c.bits)),
                        height, c.pixel_format, &expected, &expected_size, c.subsampling, quality,
                        TJFLAG_BOTTOMUP | (mode == 2 ? TJFLAG_FASTDCT : 0)),
            0);
        EXPECT_EQ(Contents(stream), std::vector<std::uint8_t>(expected, expected + expected_size));
        // The buffer came from the library and must go back through its own function. The
        // comparison above is an EXPECT, so this line is reached after a mismatch too.
        tjFree(expected);
      }
    }
  }
}

TEST_F(ImcodecImportTest, CompressionOverwritesOlderLongerContentsFromTheStart) {
  ImcodecImport codec;
  WinBitmap source;
  Paint(source, jpeg_test::SyntheticPicture(64, 64, 3, 4), 64, 64, 24);
  GMemoryStream stream;
  // Far longer than the new JPEG, and writing it leaves the position at the end. Compress must
  // therefore start at 0 by itself and cut the leftover tail, or the last two bytes would be
  // letters instead of FF D9.
  const std::vector<char> old(300000, 'o');
  stream.Write(old.data(), static_cast<std::uint32_t>(old.size()));
  codec.Compress(source, stream, 85, 1);
  const auto bytes = Contents(stream);
  ASSERT_LT(bytes.size(), old.size());
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  EXPECT_EQ(jpeg_test::ReadHeader(bytes).width, 64);
}

TEST_F(ImcodecImportTest, GreySourceGivesAGreyJpegAndThePlaceholderEncodes) {
  ImcodecImport codec;
  WinBitmap grey;
  Paint(grey, jpeg_test::SyntheticPicture(120, 80, 1, 6), 120, 80, 8);
  GMemoryStream stream;
  // An 8-bit source becomes a single-component JPEG, not colour with equal channels.
  codec.Compress(grey, stream, 75, 1);
  EXPECT_EQ(jpeg_test::ReadHeader(Contents(stream)).colorspace, TJCS_GRAY);

  // The "not available" picture: 400 x 300 x 24, black with green, quality 50, mode 2.
  WinBitmap placeholder(nullptr, 400, 300, 24);
  placeholder.Fill(0, 0, 0);
  for (int y = 100; y < 120; ++y) {
    // The check below samples memory row 110, column 200, which lies in the middle of this band
    // when y counts rows from the bottom.
    for (unsigned x = 100; x < 300; ++x) placeholder.SetPixel(x, y, 0, 255, 0);
  }
  GMemoryStream picture;
  codec.Compress(placeholder, picture, 50, 2);
  const auto bytes = Contents(picture);
  const Decoded decoded = jpeg_test::ReferenceDecode(bytes, 1, false);
  EXPECT_EQ(decoded.width, 400);
  EXPECT_EQ(decoded.height, 300);
  // Bottom-up memory row 110 is within the green band; blue-green-red.
  const std::uint8_t* pixel = &decoded.bytes[110 * BitmapStride(400, 24) + 200 * 3];
  // Bounds instead of exact values, since JPEG at quality 50 does not return 0 and 255 unchanged.
  EXPECT_LT(pixel[0], 40);
  EXPECT_GT(pixel[1], 200);
  EXPECT_LT(pixel[2], 40);
}

TEST_F(ImcodecImportTest, RefusesSourcesOfOtherDepthsBeforeReadingThem) {
  ImcodecImport codec;
  for (int bits : {4, 16, 1}) {
    SCOPED_TRACE(bits);
    WinBitmap source(nullptr, 33, 7, bits);
    GMemoryStream stream;
    try {
      codec.Compress(source, stream, 50, 2);
      FAIL() << "no exception";
    } catch (const EIMCODEC_MaxSizeExceed& e) {
      EXPECT_STREQ(e.what(), "color_bits");
      EXPECT_EQ(e.GetCode(), 0);
    }
    EXPECT_EQ(stream.GetSize(), 0u);
    // No capacity either: the refusal comes before the output stream gets any memory.
    EXPECT_EQ(stream.GetCapacity(), 0u);
  }
}

// An ordinary class without a codec base, whose member signatures match the three hooks. It owns
// the bitmap it hands out, so the owner must outlive the decode.
class ImportOwner {
 public:
  void Request(int, int, int, GBBitmap** target) {
    ++requests;
    *target = &bitmap;
  }
  void Line() { ++lines; }
  void Warning(int code, int count) { warnings.emplace_back(code, count); }

  WinBitmap bitmap;
  int requests = 0;
  int lines = 0;
  std::vector<std::pair<int, int>> warnings;
};

TEST_F(ImcodecImportTest, UseForwardsEachHookToItsOwnersMember) {
  GMemoryStream stream;
  auto jpeg = Colour(320, 240);
  // Removes the end-of-image marker with the last bytes, so the decoder is sure to warn and the
  // warning hook has something to forward.
  jpeg.resize(jpeg.size() - 40);
  LoadFile(stream, jpeg, "cut.jpg");

  ImportOwner owner;
  ImcodecImportUse<ImportOwner> all(&owner, &ImportOwner::Request, &ImportOwner::Line, &ImportOwner::Warning);
  all.Decompress(stream, nullptr, 1, 1, 1, 0);
  EXPECT_EQ(owner.requests, 1);
  EXPECT_EQ(owner.lines, 240);
  EXPECT_FALSE(owner.warnings.empty());
  EXPECT_EQ(owner.bitmap.Width(), 320);

  // Only the warning hook, as the decoder's second instance has it.
  ImportOwner other;
  ImcodecImportUse<ImportOwner> warning_only(&other, nullptr, nullptr, &ImportOwner::Warning);
  WinBitmap target;
  // Null member pointers mean the hook is skipped. With no request hook to supply a bitmap the
  // caller must pass one, and the owner's own bitmap stays empty.
  warning_only.Decompress(stream, &target, 2, 2, 1, 0);
  EXPECT_EQ(other.requests, 0);
  EXPECT_EQ(other.lines, 0);
  EXPECT_FALSE(other.warnings.empty());
  EXPECT_EQ(target.Width(), 160);
  EXPECT_EQ(other.bitmap.Width(), 0);
}

TEST_F(ImcodecImportTest, InstancesOnEightThreadsDecodeAsOneThreadDoes) {
  struct Job {
    std::vector<std::uint8_t> jpeg;
    int scale;
    std::uint8_t mode;
  };
  const auto grey_pixels = jpeg_test::SyntheticPicture(320, 240, 1, 8);
  const std::vector<Job> jobs = {
      {Colour(640, 480, TJSAMP_420, 2), 1, 1},
      {Colour(640, 480, TJSAMP_444, 3), 2, 2},
      {jpeg_test::EncodeJpeg(grey_pixels, 320, 240, TJPF_GRAY, TJSAMP_GRAY, 80), 1, 2},
  };
  // Worked out before the threads start and only read afterwards, so it needs no lock.
  std::vector<Decoded> expected;
  for (const Job& job : jobs) expected.push_back(jpeg_test::ReferenceDecode(job.jpeg, job.scale, job.mode == 2));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captured by reference, which holds because the threads are joined before these locals go
    // away. Codec, bitmap and stream are created inside the thread; only the atomic counter is
    // written by several.
    threads.emplace_back([&] {
      ImcodecImport codec;
      WinBitmap target;
      GMemoryStream stream;
      for (int round = 0; round < 4; ++round) {
        for (std::size_t j = 0; j < jobs.size(); ++j) {
          // Filled straight from memory: the file helper would have the threads writing into one
          // folder. The reused bitmap goes from 640 x 480 to 320 x 240 in colour and then to 8-bit
          // grey, so each decode must reshape it.
          Fill(stream, jobs[j].jpeg);
          codec.Decompress(stream, &target, jobs[j].scale, jobs[j].mode, 1, 0);
          if (!SameRows(target, expected[j])) ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Checked once after 8 * 4 * 3 = 96 decodes.
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace kd

/*
 * Writes AVI clips through the movie output and reads them back, both with the real players' tools
 * and by looking at the header bytes. WriteClip runs the order the output needs: open, set the
 * compressor from the first picture, append, close. Each painted picture carries its frame number
 * as a colour, so ExpectFramesInOrder can tell a lost, doubled or swapped frame from a correct
 * count. ReadHeaders then gives the raw chunk bodies, whose fields the tests compare with the
 * numbers of frames that went in.
 */
#include "adapters/avifile/movie_output.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>
#include <optional>
#include <string>

#include "adapters/avifile/tests/clip_check.h"
#include "foundation/win_bitmap.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using clip_test::FindChunk;
using clip_test::ReadAt;
using clip_test::U32At;

// Fixed at 24 bits because the set-up refuses other depths. Surface() refers into the bitmap's own
// memory DC, so the Picture has to outlive every use of the reference.
struct Picture {
  Picture(int width, int height) : bitmap(nullptr, width, height, 24) {}
  const PixelSurface& Surface() const { return bitmap.MemoryDc().Surface(); }
  WinBitmap bitmap;
};

// Writes `frames` marked pictures; the chooser is not asked unless the handler is empty.
MovieResult WriteClip(const std::filesystem::path& path, std::optional<FourCC> handler, int width, int height,
                      int period, int frames, const CompressorChooser& chooser = {}, std::uint64_t segment_limit = 0) {
  auto output = MovieOutputOpen(path, period);
  if (!output) return kAviErrError;
  // A limit of 0 leaves the writer's own limit in force. A smaller one is set before any picture
  // goes in, so that it holds from the first segment on.
  if (segment_limit != 0) output->Writer().SetSegmentLimitForTesting(segment_limit);
  Picture picture(width, height);
  for (int i = 0; i < frames; ++i) {
    clip_test::PaintFrame(picture.bitmap, i);
    // The set-up needs a picture to learn the size from, so it waits for frame 0 and happens once.
    // Frame 0 is then appended below like the others, which makes exactly `frames` pictures.
    if (i == 0) {
      const MovieResult set = MovieOutputSetCompression(output.get(), picture.Surface(), handler, chooser);
      if (set != kMovieDone) return set;
    }
    const MovieResult appended = MovieOutputAppend(output.get(), picture.Surface());
    if (appended != kMovieDone) return appended;
  }
  // Closing takes the output over, and its result is the result of the whole clip, so a failure
  // while finishing the file is not lost.
  return MovieOutputClose(std::move(output));
}

// The width and height are those of the coded picture, which may be larger than the picture put
// in.
void ExpectFramesInOrder(const std::filesystem::path& clip, int width, int height, int frames) {
  const auto decoded = clip_test::DecodeClip(clip, width, height);
  EXPECT_EQ(decoded.errors, "");
  // The loop indexes the decoded frames, so a wrong count has to stop here. The assertion leaves
  // this helper only; the calling test goes on.
  ASSERT_EQ(decoded.frames.size(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    // The expected numbers start again after 27 frames: in a 40-frame clip, frames 0 to 26 give 0
    // to 26 and frames 27 to 39 give 0 to 12.
    EXPECT_EQ(clip_test::IdentifyFrame(decoded, i), i % 27) << "frame " << i;
    EXPECT_TRUE(clip_test::MarkerTopLeft(decoded, i)) << "frame " << i;
  }
}

// The coded size stands beside the input size because an encoder with an alignment pads the
// picture: Microsoft Video 1 works in multiples of 4, so 200 × 150 is read back as 200 × 152.
struct ValidityCase {
  const char* handler;
  int width, height, period;
  const char* codec;
  const char* tag;  // empty: not checked
  int coded_width, coded_height;
  const char* rate;
};

TEST(MovieOutput, EveryCompressorWritesAClipPlayersRead) {
  // The odd sizes are there for the row arithmetic: a row of 201 pixels has 603 bytes, which is no
  // multiple of 4. The rates are 1000 over the period in lowest terms, so 40 ms gives 25/1 while
  // 33 ms stays 1000/33.
  const ValidityCase cases[] = {
      {"DIB ", 201, 151, 1000, "rawvideo", "", 201, 151, "1/1"},
      {"DIB ", 640, 480, 40, "rawvideo", "", 640, 480, "25/1"},
      {"MSVC", 200, 150, 33, "msvideo1", "MSVC", 200, 152, "1000/33"},
      {"MSVC", 800, 600, 40, "msvideo1", "MSVC", 800, 600, "25/1"},
      {"xvid", 324, 243, 40, "mpeg4", "XVID", 324, 243, "25/1"},
      {"MJPG", 321, 241, 40, "mjpeg", "MJPG", 321, 241, "25/1"},
  };
  constexpr int kFrames = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.handler) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    TempFolder folder;
    const auto clip = folder / "clip.avi";
    ASSERT_EQ(WriteClip(clip, MakeFourCC(c.handler), c.width, c.height, c.period, kFrames), kMovieDone);
    const auto probe = clip_test::ProbeClip(clip);
    EXPECT_EQ(probe.errors, "");
    EXPECT_EQ(probe.codec_name, c.codec);
    if (*c.tag != '\0') {
      EXPECT_EQ(probe.codec_tag, c.tag);
    }
    EXPECT_EQ(probe.width, c.coded_width);
    EXPECT_EQ(probe.height, c.coded_height);
    EXPECT_EQ(probe.frames, kFrames);
    EXPECT_EQ(probe.frame_rate, c.rate);
    // Seven frames of 33 ms must last 0.231 s; the 2 ms of tolerance is far less than one frame,
    // so a missing frame shows up here as well.
    EXPECT_NEAR(probe.duration, kFrames * c.period / 1000.0, 0.002);
    ExpectFramesInOrder(clip, c.coded_width, c.coded_height, kFrames);
  }
}

// Chunk bodies without their 8-byte headers, so the offsets used in the tests count from the first
// field. A chunk that is not found leaves its vector empty.
struct Headers {
  std::vector<std::uint8_t> avih, strh, strf, indx, dmlh, idx1;
  std::vector<clip_test::RiffChunk> top;
};

Headers ReadHeaders(const std::filesystem::path& clip) {
  Headers h;
  h.top = clip_test::WalkRiff(clip);
  auto body = [&](const char* id) {
    // The chunk's offset is that of its header, hence the 8 bytes skipped for the id and the size.
    const auto* chunk = FindChunk(h.top, MakeFourCC(id));
    return chunk != nullptr ? ReadAt(clip, chunk->offset + 8, chunk->size) : std::vector<std::uint8_t>{};
  };
  h.avih = body("avih");
  h.strh = body("strh");
  h.strf = body("strf");
  h.indx = body("indx");
  h.dmlh = body("dmlh");
  h.idx1 = body("idx1");
  return h;
}

TEST(MovieOutput, SegmentsPastTheLimitStayReadableThroughTheSuperIndex) {
  TempFolder folder;
  const auto clip = folder / "long.avi";
  constexpr int kFrames = 40;
  constexpr int kPeriod = 40;
  // 320 × 240 × 3 = 230400 bytes a frame: about nine frames a 2 MiB segment.
  ASSERT_EQ(WriteClip(clip, kFourCCUncompressed, 320, 240, kPeriod, kFrames, {}, 2 << 20), kMovieDone);
  const auto probe = clip_test::ProbeClip(clip);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, kFrames);
  ExpectFramesInOrder(clip, 320, 240, kFrames);

  const auto h = ReadHeaders(clip);
  int avix = 0;
  for (const auto& c : h.top) {
    // A chunk's size field leaves out its own 8-byte header, which still counts towards the
    // segment limit.
    EXPECT_LE(c.size + 8u, 2u << 20);
    if (c.id == MakeFourCC("RIFF") && c.list_type == MakeFourCC("AVIX")) ++avix;
  }
  // 40 × 230400 = 9216000 bytes do not fit into four segments of 2097152 bytes, so the first
  // segment is followed by several AVIX ones; three is a lower bound that does not depend on the
  // exact overhead.
  EXPECT_GE(avix, 3);
  // One leading segment and the AVIX ones make up the whole file; anything else at the top level
  // would upset this count.
  ASSERT_EQ(h.top.size(), static_cast<std::size_t>(avix + 1));
  // In a segmented file this header field counts the frames of the first segment only. The
  // old-style index covers the same frames with 16 bytes an entry, so nine frames would give 144
  // bytes.
  const std::uint32_t first_frames = U32At(h.avih, 16);
  EXPECT_LT(first_frames, static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(h.idx1.size(), 16u * first_frames);
  EXPECT_EQ(U32At(h.indx, 4), static_cast<std::uint32_t>(avix + 1));  // super index entries in use
  std::uint32_t indexed = 0;
  // The super index has a 24-byte head and then 16 bytes a segment, the last four of them the
  // segment's frame count. The counts must add up to the whole clip.
  for (int i = 0; i <= avix; ++i) indexed += U32At(h.indx, 24 + 16 * i + 12);
  EXPECT_EQ(indexed, static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(U32At(h.dmlh, 0), static_cast<std::uint32_t>(kFrames));
  // Unlike the count in avih, those in dmlh and strh cover all segments.
  EXPECT_EQ(U32At(h.strh, 32), static_cast<std::uint32_t>(kFrames));  // dwLength
}

TEST(MovieOutput, HeadersCarryTheFieldsPlayersNeed) {
  TempFolder folder;
  const auto clip = folder / "mpeg4.avi";
  constexpr int kFrames = 30;
  ASSERT_EQ(WriteClip(clip, kFourCCXvid, 160, 120, 33, kFrames), kMovieDone);
  const auto h = ReadHeaders(clip);
  // The reads below reach up to offset 32 of this body, so its size is settled first.
  ASSERT_EQ(h.strh.size(), 56u);
  EXPECT_EQ(U32At(h.avih, 0), 33000u);  // microseconds a frame
  EXPECT_EQ(U32At(h.avih, 16), static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(U32At(h.strh, 0), MakeFourCC("vids"));
  // The two codes differ in case on purpose: the stream header carries the handler, 'xvid', and
  // the format carries the compression, 'XVID'.
  EXPECT_EQ(U32At(h.strh, 4), kFourCCXvid);
  // Rate over scale is the frame rate: 1000 / 33, or about 30.3 frames a second.
  EXPECT_EQ(U32At(h.strh, 20), 33u);    // dwScale
  EXPECT_EQ(U32At(h.strh, 24), 1000u);  // dwRate
  EXPECT_EQ(U32At(h.strh, 32), static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(U32At(h.strf, 16), MakeFourCC("XVID"));
  EXPECT_EQ(U32At(h.dmlh, 0), static_cast<std::uint32_t>(kFrames));

  // Every idx1 entry points at its chunk (offsets count from the movi list's type), key flags follow the
  // encoder's key frame interval of 12.
  const auto* movi = FindChunk(h.top, MakeFourCC("movi"));
  ASSERT_NE(movi, nullptr);
  ASSERT_EQ(h.idx1.size(), 16u * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const std::uint32_t id = U32At(h.idx1, 16 * i);
    const std::uint32_t flags = U32At(h.idx1, 16 * i + 4);
    const std::uint32_t offset = U32At(h.idx1, 16 * i + 8);
    const std::uint32_t size = U32At(h.idx1, 16 * i + 12);
    // Skipping 8 bytes of the list header lands on its type, where the index offsets start; the
    // first chunk in the list therefore has offset 4.
    const auto header = ReadAt(clip, movi->offset + 8 + offset, 8);
    EXPECT_EQ(U32At(header, 0), id) << "frame " << i;
    EXPECT_EQ(U32At(header, 4), size) << "frame " << i;
    // Bit 0x10 marks a key frame. Of 30 frames, 0, 12 and 24 carry it, although the flat colour
    // changes with every picture.
    EXPECT_EQ((flags & 0x10) != 0, i % 12 == 0) << "frame " << i;
  }
}

TEST(MovieOutput, RefusalsAndFailuresReportTheirCodes) {
  EXPECT_EQ(MovieErrorText(kAviErrNoCompressor), "a suitable compressor could not be found");
  // A code without a text gives an empty string, not a general message.
  EXPECT_EQ(MovieErrorText(0x12345678), "");
  EXPECT_EQ(MovieOutputClose(nullptr), kAviErrBadHandle);

  TempFolder folder;
  // The folder is not created on the way, and a period of 0 gives no frame rate; both come back as
  // a null output.
  EXPECT_EQ(MovieOutputOpen(folder / "missing" / "clip.avi", 40), nullptr);
  EXPECT_EQ(MovieOutputOpen(folder / "zero.avi", 0), nullptr);

  // A cancelled dialog fails the output for good; it still closes into an empty file.
  {
    auto output = MovieOutputOpen(folder / "cancel.avi", 40);
    ASSERT_NE(output, nullptr);
    Picture picture(64, 48);
    bool asked = false;
    const CompressorChooser cancel = [&](const std::vector<EncoderCatalogue::Choice>& choices) {
      asked = true;
      EXPECT_EQ(choices.front().name, "Full Frames (Uncompressed)");
      // An empty optional is how a chooser says that the user cancelled.
      return std::optional<FourCC>();
    };
    EXPECT_EQ(MovieOutputSetCompression(output.get(), picture.Surface(), std::nullopt, cancel), kAviErrUserAbort);
    EXPECT_TRUE(asked);
    EXPECT_EQ(MovieOutputAppend(output.get(), picture.Surface()), kAviErrError);
    EXPECT_EQ(MovieOutputClose(std::move(output)), kMovieDone);
    EXPECT_EQ(std::filesystem::file_size(folder / "cancel.avi"), 0u);
  }
  // The dialog's choice becomes the clip's compressor.
  {
    const CompressorChooser pick_dib = [](const auto&) { return std::optional<FourCC>(kFourCCUncompressed); };
    EXPECT_EQ(WriteClip(folder / "dialog.avi", std::nullopt, 64, 48, 40, 2, pick_dib), kMovieDone);
    EXPECT_EQ(clip_test::ProbeClip(folder / "dialog.avi").codec_name, "rawvideo");
  }
  // A missing encoder, a picture of another depth, a second set-up.
  {
    // The guard hides the encoder until the end of this block; the lookup after the block checks
    // that it is back.
    const auto removal = EncoderCatalogue::RemoveForTesting(kFourCCMsvc);
    EXPECT_EQ(EncoderCatalogue::Find(kFourCCMsvc), nullptr);
    for (const auto& choice : EncoderCatalogue::Available()) EXPECT_NE(choice.handler, kFourCCMsvc);
    EXPECT_EQ(WriteClip(folder / "nomsvc.avi", kFourCCMsvc, 64, 48, 40, 1), kAviErrNoCompressor);
  }
  EXPECT_NE(EncoderCatalogue::Find(kFourCCMsvc), nullptr);
  {
    auto output = MovieOutputOpen(folder / "depth.avi", 40);
    WinBitmap grey(nullptr, 64, 48, 8);
    // In contrast to a cancelled dialog, a refused depth leaves the output usable: the set-up with
    // a 24-bit picture succeeds right after it.
    EXPECT_EQ(MovieOutputSetCompression(output.get(), grey.MemoryDc().Surface(), kFourCCMjpg, {}), kAviErrBadParam);
    Picture picture(64, 48);
    EXPECT_EQ(MovieOutputSetCompression(output.get(), picture.Surface(), kFourCCMjpg, {}), kMovieDone);
    // The second set-up is refused but does not undo the first, and the close below still succeeds
    // after the refused append.
    EXPECT_EQ(MovieOutputSetCompression(output.get(), picture.Surface(), kFourCCMjpg, {}), kAviErrCompressor);
    Picture other(32, 48);
    EXPECT_EQ(MovieOutputAppend(output.get(), other.Surface()), kAviErrBadParam);
    EXPECT_EQ(MovieOutputClose(std::move(output)), kMovieDone);
  }
}

TEST(MovieOutput, AClipPastOneGibibyteKeepsEveryFrame) {
  TempFolder folder;
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &fs), 0);
  // Available blocks times the fragment size gives the bytes an ordinary user may write. The clip
  // needs a bit more than a third of the 3 GiB asked for.
  if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < (std::uint64_t{3} << 30))
    GTEST_SKIP() << "less than 3 GiB free in " << folder.path();
  const auto clip = folder / "big.avi";
  constexpr int kFrames = 200;  // 1600 × 1200 × 3 bytes each: 1.07 GiB
  auto output = MovieOutputOpen(clip, 40);
  ASSERT_NE(output, nullptr);
  Picture picture(1600, 1200);
  // One picture serves all appends, since this test is about counts and segments and not about the
  // order of frames.
  clip_test::PaintFrame(picture.bitmap, 3);
  ASSERT_EQ(MovieOutputSetCompression(output.get(), picture.Surface(), kFourCCUncompressed, {}), kMovieDone);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(MovieOutputAppend(output.get(), picture.Surface()), kMovieDone);
  ASSERT_EQ(MovieOutputClose(std::move(output)), kMovieDone);
  EXPECT_GT(std::filesystem::file_size(clip), std::uint64_t{1} << 30);
  const auto h = ReadHeaders(clip);
  // No test limit is set here, so the split into exactly two segments comes from the writer's own
  // limit.
  ASSERT_EQ(h.top.size(), 2u);
  EXPECT_EQ(h.top[1].list_type, MakeFourCC("AVIX"));
  const std::uint32_t first_frames = U32At(h.avih, 16);
  EXPECT_LT(first_frames, static_cast<std::uint32_t>(kFrames));
  EXPECT_EQ(h.idx1.size(), 16u * first_frames);
  const auto probe = clip_test::ProbeClip(clip);
  EXPECT_EQ(probe.errors, "");
  EXPECT_EQ(probe.frames, kFrames);
  // Gives the gibibyte back at once; a failed assertion above returns before this line.
  std::filesystem::remove(clip);
}

}  // namespace
}  // namespace kd

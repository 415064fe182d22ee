// Writes the fuzz targets' seeds, one folder per target below the folder given, each file made by the
// system's own writers (or, where the system has no writer, in the form its readers expect), so the
// fuzzers start from inputs the system itself produces. Run by the replay tests' set-up and by
// scripts/fuzz.

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/media/rtp_packetizer.h"
#include "adapters/media/stream_encoder.h"
#include "adapters/net/pinger.h"
#include "adapters/net/tftp_packet.h"
#include "client/motion/net_motion.h"
#include "client/server/request.h"
#include "client/users/hash.h"
#include "client/users/kept_logins.h"
#include "client/users/password_text.h"
#include "foundation/conversions.h"
#include "foundation/date_time.h"
#include "foundation/imcodec_import.h"
#include "foundation/memory_stream.h"
#include "foundation/number_text.h"
#include "foundation/sanitizers.h"
#include "foundation/win_bitmap.h"
#include "fuzz/fuzz_input.h"
#include "localisation/language.h"
#include "platform/camproto/camera_protocol.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_tree.h"
#include "platform/version/version_section.h"
#include "settings/archive_index/file_descriptor_read.h"
#include "settings/archive_index/stream_minute.h"
#include "settings/setup2.h"
#include "setuptool/nethelper/net_helper_protocol.h"
#include "setuptool/phantom_ips.h"
#include "testing/temp_folder.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

using namespace kd;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes FromText(std::string_view text) { return {text.begin(), text.end()}; }

Bytes FromFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds of one target: files "<name>" in its folder.
class Seeds {
 public:
  Seeds(const fs::path& root, std::string_view target) : folder_(root / target) { fs::create_directories(folder_); }

  void Add(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write seed " + (folder_ / name).string());
  }
  void Add(std::string_view name, const fuzz::FuzzOutput& output) { Add(name, output.Bytes()); }

 private:
  fs::path folder_;
};

void RegistrySeeds(const fs::path& root, const TempFolder& scratch) {
  Seeds seeds(root, "registry_file");
  RegistryStore store(scratch / "registry");
  store.OpenKey(RegistryRoot::kLocalMachine, "\\Software\\Quovant Optics\\Kaleidan", true);
  store.WriteString(RegistryRoot::kLocalMachine, "\\Software\\Quovant Optics\\Kaleidan", "DataFolder",
                    "C:\\ProgramData\\Kaleidan\\");
  store.WriteInteger(RegistryRoot::kLocalMachine, "\\Software\\Quovant Optics\\Kaleidan", "Language", 7);
  store.OpenKey(RegistryRoot::kCurrentUser, "\\Software\\Quovant Optics\\Camseeder\\Window", true);
  store.WriteString(RegistryRoot::kCurrentUser, "\\Software\\Quovant Optics\\Camseeder\\Window", "a \"quoted\"=name",
                    "line\r\nbreak\ttab\\back%percent");
  store.WriteInteger(RegistryRoot::kClassesRoot, "", "negative", -42);
  seeds.Add("store", FromFile(scratch / "registry"));

  RegistryTree tree;
  tree.CreateKey(RegistryRoot::kLocalMachine, "\\System\\Drives");
  tree.WriteValue(RegistryRoot::kLocalMachine, "\\System\\Drives", "C", std::string("/var/lib/kaleidan/C"));
  tree.CreateKey(RegistryRoot::kLocalMachine,
                 "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  seeds.Add("tree", FromText(tree.Serialize()));
}

// Camera sections of Kaleidan.ini as the settings store writes them: a single-sensor and a four-sensor
// camera, and one section whose address does not read.
void CameraReadBackSeeds(const fs::path& root, const TempFolder& scratch) {
  Seeds seeds(root, "camera_readback");
  const fs::path file = scratch / "readback.ini";
  Setup2 store(file);
  const auto camera = [&](const std::string& section, const char* mac, const char* ip, const char* model) {
    store.Put(section, "mac", mac, true);
    store.Put(section, "ip", ip, true);
    store.Put(section, "model", model, true);
    store.Put(section, "version", "61705", true);
  };
  camera("camera1", "02-00-00-00-00-01", "192.168.1.21", "4");
  store.Put("camera1", "description", "Gate", true);
  for (const char* section : {"camera2", "camera3", "camera4", "camera5"}) {
    camera(section, "02-00-00-00-00-02", "192.168.1.22", "8");
  }
  store.Put("common", "cameras", "5", true);
  store.Save();
  seeds.Add("exported", FromFile(file));
  camera("camera06", "02-00-00-00-00-06", "10.0.x.5", "$104");
  camera("camera7", "2-0-0-0-0", "", "0x7");
  store.Save();
  seeds.Add("bad_entries", FromFile(file));
}

void Setup2Seeds(const fs::path& root, const TempFolder& scratch) {
  Seeds seeds(root, "setup2_ini");
  const fs::path file = scratch / "Kaleidan.ini";
  Setup2 store(file);
  store.Put("Camera1", "Name", "Gate", true);
  store.Put("Camera1", "IP", "192.168.0.21", true);
  store.Put("Camera1", "Rotation", "0", true);
  store.Put("Server", "ssl_pwd", "p=ss;word", true);
  store.Put("Server", "Port", "8080", true);
  store.Put("Recording", "Folder", "D:\\Video Storage\\", true);
  store.Save();
  seeds.Add("settings", FromFile(file));
  Seeds served(root, "served_settings");
  store.Put("test", "developer", "d3v", true);
  store.Put("httpserver", "ssl_pwd", "k3y", true);
  store.Save();
  served.Add("settings", FromFile(file));
  served.Add(
      "standard_camera",
      FromText("[camera2]\r\nurl=rtsp://admin:Cam%40Pw9@10.0.0.5/Streaming/101\r\nuser=admin\r\npassword=Cam@Pw9\r\n"
               "substream_url = 'rtsp://viewer:Sub-Pw7@[fe80::1]:8554/sub'\r\ntransport=udp\r\n"));
}

Bytes Utf16Le(std::u16string_view text, bool with_mark) {
  Bytes bytes;
  if (with_mark) bytes = {0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The system only reads the language file; it is written here in the form translators deliver it.
void LanguageSeeds(const fs::path& root) {
  Seeds seeds(root, "language_file");
  std::u16string text = u"; translations\r\n";
  for (std::u16string_view word : {u"Open file", u"Close", u"Camera %d", u"Empty"}) {
    text += u"[" + std::u16string(word) + u"]\r\n";
    for (const auto& [lang, key] : Language::ConformityLangWstring()) {
      text += key + u"=" + (word == u"Empty" ? u"" : u"\u00e4 " + std::u16string(word)) + u"\r\n";
    }
  }
  for (const bool mark : {true, false}) {
    fuzz::FuzzOutput output;
    output.Byte(mark ? Language::lgGERMAN : Language::lgRUSSIAN).Raw(Utf16Le(text, mark));
    seeds.Add(mark ? "with_mark" : "without_mark", output);
  }
  // A last line left open, half a character at the end, and another encoding.
  const Bytes whole = Utf16Le(text, true);
  const std::string_view utf8 = "[Open file]\r\nger=Datei \xC3\xB6\x66\x66nen\r\n";
  const std::pair<const char*, Bytes> odd[] = {{"cut_in_a_line", Bytes(whole.begin(), whole.end() - 6)},
                                               {"half_a_character", Bytes(whole.begin(), whole.end() - 1)},
                                               {"utf8", Bytes(utf8.begin(), utf8.end())}};
  for (const auto& [name, bytes] : odd) {
    fuzz::FuzzOutput output;
    output.Byte(Language::lgGERMAN).Raw(bytes);
    seeds.Add(name, output);
  }
}

// Texts a camera or a remote client may send: plain, UTF-8 of every length, each kind of character escaped,
// bytes that are no UTF-8, and texts that spell escapes.
void EscapeSeeds(const fs::path& root) {
  Seeds seeds(root, "escape_controls");
  const std::pair<const char*, std::string_view> texts[] = {
      {"plain", "Camera 1: no answer within 32000 ms"},
      {"utf8",
       "Kamera \xC3\xB6"
       "ffnen \xE6\x91\x84\xE5\x83\x8F \xF0\x9F\x93\xB7"},
      {"c0_and_del", "denied\x1B[31m\r\n1. forged\x7F"},
      {"c1",
       "login \xC2\x9B"
       "31m\xC2\x85next"},
      {"separators_and_bidi",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xAE"
       "c\xE2\x81\xA6"
       "d\xE2\x80\x8F\xD8\x9C"},
      {"not_utf8",
       "raw \x9B"
       "31m \xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x80"},
      {"invisible", "adm\xE2\x80\x8Bin\xEF\xBB\xBF\xE2\x81\xA0\xC2\xAD\xF3\xA0\x81\x81\xF0\x9D\x85\xB3"},
      // Hangul fillers, variation selectors and the other default ignorables, each with a neighbour.
      {"fillers_and_selectors",
       "adm\xE3\x85\xA4in \xE1\x85\x9F\xE1\x85\xA0\xEF\xBE\xA0\xEF\xBE\xA1\xE3\x85\xA3 \xCD\x8F\xCD\x8E"
       "\xE1\x9E\xB4\xE1\x9E\xB5\xE1\xA0\x8B\xE1\xA0\x8F\xE1\xA0\x90\xE2\x81\xA5 \xEF\xB8\x80\xEF\xB8\x8F"
       "\xEF\xB8\x90\xEF\xBF\xB0\xEF\xBF\xB8 \xF3\xA0\x80\x80\xF3\xA0\x84\x80\xF3\xA0\x87\xAF\xF3\xA0\xBF\xBF"
       "\xF3\xA1\x80\x80"},
      // The spaces but U+0020, the blanks that draw nothing, private use, unassigned and noncharacters, and the
      // prepended concatenation mark that stays.
      {"unprintable",
       "adm\xF0\x96\xBF\xA4in \xC2\xA0\xE3\x80\x80\xE2\xA0\x80\xF0\x9D\x85\x99 \xEE\x80\x80\xF3\xB0\x80\x80 "
       "\xCD\xB8\xF1\x80\x80\x80 \xEF\xB7\x90\xF4\x8F\xBF\xBF \xD8\x80\xD9\xA1"},
      {"backslash", "C:\\Photos\\cam\\x1B\\u202E\\\\"}};
  for (const auto& [name, text] : texts) {
    seeds.Add(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
}

void BitmapSeeds(const fs::path& root, const TempFolder& scratch) {
  Seeds seeds(root, "bmp");
  for (const int bits : {1, 4, 8, 16, 24, 32}) {
    WinBitmap bitmap(nullptr, 7, 3, bits);
    for (int y = 0; y < 3; ++y) {
      for (unsigned x = 0; x < 7; ++x) bitmap.SetPixel(x, y, static_cast<std::uint8_t>(x * 30), 80, 200);
    }
    const fs::path file = scratch / "picture.bmp";
    if (!bitmap.SaveToFile(file)) throw std::runtime_error("cannot save a bitmap seed");
    for (const std::uint8_t from_file : {0, 1}) {
      fuzz::FuzzOutput output;
      output.Byte(from_file).Raw(FromFile(file));
      seeds.Add(std::to_string(bits) + (from_file ? "_file" : "_memory"), output);
    }
  }
}

Bytes Jpeg(int bits, int width, int height) {
  WinBitmap bitmap(nullptr, width, height, bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      bitmap.SetPixel(x, y, static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 90);
  }
  ImcodecImport codec;
  GMemoryStream stream;
  codec.Compress(bitmap, stream, 75, 0);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(stream.GetBuffer());
  return {begin, begin + stream.GetSize()};
}

void JpegSeeds(const fs::path& root) {
  Seeds seeds(root, "jpeg");
  for (const int bits : {8, 24}) {
    fuzz::FuzzOutput output;
    output.Byte(bits == 8 ? 1 : 4).Raw(Jpeg(bits, 24, 16));
    seeds.Add("frame_" + std::to_string(bits), output);
  }
}

// Frames of the heights the loader patches and of one it leaves, and one cut inside its frame header.
void FrameHeightSeeds(const fs::path& root) {
  Seeds seeds(root, "jpeg_frame_height");
  for (const int height : {1088, 544, 1024}) {
    seeds.Add("height_" + std::to_string(height), Jpeg(24, 16, height));
  }
  const Bytes frame = Jpeg(8, 16, 1088);
  for (std::size_t at = 2; at + 4 < frame.size(); at += 2 + frame[at + 2] * 256u + frame[at + 3]) {
    if (frame[at + 1] == 0xC0) {
      seeds.Add("cut_header", std::span(frame.data(), at + 6));
      break;
    }
  }
}

// Frames as the recorder stores them: padded with zeros to the sector, or not at all.
void ClipFrameSeeds(const fs::path& root) {
  Seeds seeds(root, "clip_frame");
  for (const int bits : {8, 24}) {
    Bytes frame = Jpeg(bits, 24, 16);
    fuzz::FuzzOutput plain;
    plain.Raw(frame);
    seeds.Add("frame_" + std::to_string(bits), plain);
    frame.resize(4096, 0);
    fuzz::FuzzOutput padded;
    padded.Raw(frame);
    seeds.Add("padded_" + std::to_string(bits), padded);
  }
}

// Two stretches of made-up access units (what the reader checks is the form, not the coding), the last frame
// past the minute's end, and a minute cut short by a crash.
void StreamMinuteSeeds(const fs::path& root) {
  Seeds seeds(root, "stream_minute");
  const Bytes sps_pps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  const Bytes key = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
  const Bytes delta = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
  StreamDescriptor descriptor;
  descriptor.header_flags = StreamDescriptor::kKeyFlag | StreamDescriptor::kMotionFlag;
  descriptor.stretches = {{StreamCodec::kH264, 320, 240, 0, sps_pps}, {StreamCodec::kH265, 160, 120, 3, sps_pps}};
  Bytes image;
  const auto add = [&](std::uint32_t ms, const Bytes& frame, std::uint8_t flags) {
    descriptor.records.push_back(
        {ms, static_cast<std::uint32_t>(image.size()), static_cast<std::uint32_t>(frame.size()), flags});
    image.insert(image.end(), frame.begin(), frame.end());
  };
  add(0, key, StreamDescriptor::kKeyFlag);
  add(40, delta, 0);
  add(80, delta, StreamDescriptor::kMotionFlag);
  add(120, key, StreamDescriptor::kKeyFlag);
  add(60'040, delta, 0);
  fuzz::FuzzOutput whole;
  whole.Part(descriptor.Build()).Raw(image);
  seeds.Add("two_stretches", whole);
  fuzz::FuzzOutput cut;
  cut.Part(descriptor.Build()).Raw(std::span<const std::uint8_t>(image).first(image.size() - 4));
  seeds.Add("img_cut_short", cut);
  // A camera with B-frames: the second version, frames in decoding order with their presentation delays.
  descriptor.records[1].presentation = 80;
  descriptor.records[4].presentation = StreamDescriptor::kMaxPresentationMs;
  fuzz::FuzzOutput reordered;
  reordered.Part(descriptor.Build()).Raw(image);
  seeds.Add("reordered", reordered);
}

// The seeds' coded streams: small pictures, a key frame every third.
media::StreamEncoder::Options SeedEncoderOptions(media::Codec codec) {
  media::StreamEncoder::Options options;
  options.codec = codec;
  options.width = 64;
  options.height = 48;
  options.key_interval = 3;
  return options;
}

// Real stretches from the encoders (a key frame, then frames that depend on it), and one whose parameter sets
// and frames are cut short.
void Mp4TrackSeeds(const fs::path& root) {
  Seeds seeds(root, "mp4_track");
  for (const media::Codec codec : {media::Codec::kH264, media::Codec::kH265}) {
    media::StreamEncoder encoder(SeedEncoderOptions(codec));
    std::vector<media::Frame> frames;
    for (int n = 0; n < 5; ++n) {
      Bytes picture(64 * 48 * 3);
      for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + n * 31);
      frames.push_back(encoder.Encode(picture));
    }
    const Bytes sets = encoder.Format().parameter_sets;
    fuzz::FuzzOutput whole;
    whole.Byte(codec == media::Codec::kH265 ? 1 : 0).Byte(3).Byte(2);  // 64 x 48 as the target reads sizes
    whole.Part(sets);
    for (const media::Frame& frame : frames) whole.Byte(frame.key ? 1 : 0).Word(40).Part(frame.bytes);
    const std::string name(media::CodecName(codec));
    seeds.Add(name + "_stretch", whole);
    fuzz::FuzzOutput cut;
    cut.Byte(codec == media::Codec::kH265 ? 1 : 0).Byte(3).Byte(2);
    cut.Part(std::span<const std::uint8_t>(sets).first(sets.size() / 2));
    cut.Byte(1).Word(0).Part(std::span<const std::uint8_t>(frames[0].bytes).first(frames[0].bytes.size() / 3));
    seeds.Add(name + "_cut_short", cut);
  }
}

void MinuteSeeds(const fs::path& root) {
  Seeds seeds(root, "minute");
  const Bytes frame = Jpeg(24, 16, 8);
  const std::vector<FileDescriptorRead::Record> records = {
      {0, 0, static_cast<std::uint32_t>(frame.size()), 0},
      {40, static_cast<std::uint32_t>(frame.size()), static_cast<std::uint32_t>(frame.size()),
       FileDescriptorRead::kMotionFlag},
      {59999, static_cast<std::uint32_t>(2 * frame.size()), static_cast<std::uint32_t>(frame.size()),
       FileDescriptorRead::kSecondFlag}};
  Bytes image;
  for (int i = 0; i < 3; ++i) image.insert(image.end(), frame.begin(), frame.end());
  fuzz::FuzzOutput output;
  output
      .Part(FileDescriptorRead::BuildDescriptor(FileDescriptorRead::kMotionFlag | FileDescriptorRead::kSecondFlag,
                                                records))
      .Raw(image);
  seeds.Add("three_frames", output);

  // As the recorder leaves a frame that reached it late: last in img.dat and in the records, earlier in time,
  // beside another of the same ms.
  const auto size = static_cast<std::uint32_t>(frame.size());
  const std::vector<FileDescriptorRead::Record> late = {
      {1000, 0, size, 0}, {3000, size, size, 0}, {2000, 2 * size, size, 0}, {1000, 3 * size, size, 0}};
  image.insert(image.end(), frame.begin(), frame.end());
  fuzz::FuzzOutput late_output;
  late_output.Part(FileDescriptorRead::BuildDescriptor(0, late)).Raw(image);
  seeds.Add("late_frame", late_output);
}

// The archive tree's own description: kind, depth, a name byte a level (number from the level's first,
// variant in the top three bits), a link's target depth.
void ArchiveSeeds(const fs::path& root) {
  Seeds seeds(root, "archive_tree");
  fuzz::FuzzOutput minutes;
  for (std::uint8_t minute : {0, 1, 59 - 32})
    minutes.Byte(1).Byte(5).Byte(1).Byte(2).Byte(1).Byte(1).Byte(13).Byte(minute);
  minutes.Byte(0).Byte(3).Byte(2).Byte(3).Byte(12);  // an empty month
  seeds.Add("minutes", minutes);
  fuzz::FuzzOutput links;
  links.Byte(1).Byte(5).Byte(6).Byte(2).Byte(1).Byte(1).Byte(1).Byte(1);
  links.Byte(2).Byte(0).Byte(6 | 1 << 5).Byte(1);  // "06" beside "6", pointing outside
  links.Byte(2).Byte(1).Byte(7).Byte(2).Byte(2);   // a year link
  seeds.Add("links", links);
  fuzz::FuzzOutput set_aside;
  set_aside.Byte(1).Byte(1).Byte(1 | 6 << 5);          // a minute set aside whole
  set_aside.Byte(0).Byte(2).Byte(2 | 6 << 5).Byte(1);  // part deleted, a folder left in it
  set_aside.Byte(2).Byte(1).Byte(3 | 6 << 5).Byte(6);  // a link of that name, pointing outside
  set_aside.Byte(3).Byte(1).Byte(4 | 6 << 5);          // a file of that name
  seeds.Add("set_aside", set_aside);
}

void NetworkSeeds(const fs::path& root) {
  Seeds tftp(root, "tftp_packet");
  tftp::Request read{tftp::Opcode::kRead, "image?res=full;quality=5;", "octet", {{"blksize", "1450"}}};
  tftp.Add("read", tftp::EncodeRequest(read));
  tftp.Add("write", tftp::EncodeRequest({tftp::Opcode::kWrite, "reg_set", "octet", {}}));
  const Bytes payload = {0xFF, 0xD8, 0xFF, 0xD9};
  tftp.Add("data", tftp::EncodeData(7, payload));
  tftp.Add("ack", tftp::EncodeAck(0));
  tftp.Add("error", tftp::EncodeError(tftp::kErrorNotFound, "File not found"));
  tftp.Add("oack", tftp::EncodeOptionAck({{"blksize", "1450"}, {"tsize", "0"}}));

  // A read as a camera answers it: the client's options and buffers, then each datagram with whether the
  // camera waits for the client's answer to it.
  Seeds exchange(root, "tftp_exchange");
  auto step = [](fuzz::FuzzOutput& output, bool wait, const Bytes& datagram) { output.Byte(wait).Part(datagram); };
  const Bytes frame(100, 0x5A);
  {
    fuzz::FuzzOutput output;
    output.Byte(1).Byte(0).Word(4096).Byte(92);
    step(output, true, tftp::EncodeOptionAck({{"blksize", "512"}}));
    step(output, true, tftp::EncodeData(1, frame));
    exchange.Add("oack_then_data", output);
  }
  {
    fuzz::FuzzOutput output;
    output.Byte(4).Byte(3).Word(4096).Byte(0);
    step(output, true, tftp::EncodeOptionAck({{"blksize", "64"}, {"windowsize", "4"}}));
    const Bytes block(64, 0xA5);
    for (std::uint16_t n = 1; n <= 4; ++n) step(output, n == 4, tftp::EncodeData(n, block));
    step(output, true, tftp::EncodeData(5, frame));
    exchange.Add("window_of_four", output);
  }
  {
    fuzz::FuzzOutput output;
    output.Byte(0).Byte(0).Word(600).Byte(10);
    step(output, true, tftp::EncodeData(1, Bytes(512, 1)));
    step(output, true, tftp::EncodeData(2, frame));
    exchange.Add("no_options_into_tail", output);
  }

  Seeds discovery(root, "discovery_reply");
  const camproto::Mac mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const camproto::Address address = {192, 168, 0, 21};
  discovery.Add("reply", camproto::BuildDiscoveryReply(mac, address));
  discovery.Add("set_address", camproto::BuildSetAddress(mac, address));
  discovery.Add("request", camproto::BuildDiscoveryRequest());

  Seeds names(root, "image_name");
  camproto::ImageRequest request;
  names.Add("half", FromText(camproto::BuildImageName(request)));
  request.resolution = camproto::Resolution::kFull;
  request.window = camproto::ImageWindow{0, 16, 640, 480};
  request.quality = 12;
  request.double_scan = 1;
  names.Add("window", FromText(camproto::BuildImageName(request)));

  Seeds records(root, "camera_records");
  camproto::InfoRecord info;
  info.model_number = 431;
  info.firmware = 50412;
  info.mac = mac;
  records.Add("info", camproto::EncodeInfo(info));
  camproto::StatusRecord status{};
  status[camproto::status::kSensor] = 2;
  camproto::PutBigEndian16(status, camproto::status::kOriginXFour, 640);
  camproto::PutBigEndian16(status, camproto::status::kOriginYFour, 480);
  Bytes transfer = {0xFF, 0xD8, 0xFF, 0xD9};
  transfer.insert(transfer.end(), status.begin(), status.end());
  records.Add("image_with_status", transfer);
}

// The set-up tool's temporary-address record as it writes it, and echo replies as the pinger's sockets get
// them: the first byte 0 for a datagram socket's ICMP message, 1 for a raw socket's packet with its header.
void HostNetworkSeeds(const fs::path& root) {
  // The fuzz target's links: 3 "eth3" and 7 "eth7" hold these two; 9 is named "wlan0", not "eth9".
  Seeds record(root, "temporary_address_record");
  record.Add(
      "two",
      FromText(FormatTemporaryAddressRecord({{3, "eth3", htonl(0xC6120004), 24}, {7, "eth7", htonl(0xC6120103), 24}})));
  // A line planted by hand for another address of the PC, beside one of the tool's.
  record.Add("foreign", FromText(FormatTemporaryAddressRecord({{3, "eth3", htonl(0xC0A8010A), 24},
                                                               {7, "eth7", htonl(0x0A000001), 8},
                                                               {3, "eth3", htonl(0xC6120004), 24}})));
  record.Add(
      "renamed_and_gone",
      FromText(FormatTemporaryAddressRecord({{9, "eth9", htonl(0xC6120203), 24}, {3, "eth3", htonl(0xC6130103), 24}})));

  using nethelper::Request;
  using nethelper::Verb;
  Seeds helper(root, "net_helper_request");
  const Request requests[] = {
      {.verb = Verb::kRights},
      {.verb = Verb::kAdd, .index = 3, .address = htonl(0xC6120004), .prefix_length = 24},
      {.verb = Verb::kDelete, .index = 7, .address = htonl(0x0A4D0005), .prefix_length = 24},
      {.verb = Verb::kForget, .index = 2, .address = htonl(0x0A4D000D)},
      {.verb = Verb::kPing, .address = htonl(0x0A4D000B), .wait = std::chrono::milliseconds(300)},
  };
  // The first byte sets the size of the target's reads.
  int n = 0;
  for (const Request& request : requests) {
    const std::string reads(1, static_cast<char>(n * 13));
    helper.Add("request" + std::to_string(++n), FromText(reads + nethelper::FormatRequest(request) + "\nrights\n"));
  }
  helper.Add("too_long",
             FromText(std::string(1, '\x05') + "add 3 198.18.0.4/24" + std::string(80, ' ') + "\nrights\n"));

  Seeds echo(root, "echo_reply");
  const Bytes payload = {'k', 'd', 'p', 'i', 'n', 'g', 0, 1};
  const EchoRequest request{htonl(0x0A4F0002), 0x1234, 0, payload};
  Bytes datagram = {0};
  const Bytes reply = EncodeEchoReply(request);
  datagram.insert(datagram.end(), reply.begin(), reply.end());
  echo.Add("datagram_reply", datagram);
  Bytes raw = {1, 0x45, 0, 0, 36, 0, 0, 0, 0, 64, 1, 0, 0, 10, 79, 0, 2, 10, 79, 0, 1};
  raw.insert(raw.end(), reply.begin(), reply.end());
  echo.Add("raw_reply", raw);
  Bytes request_bytes = {0};
  const Bytes sent = EncodeEchoRequest(request);
  request_bytes.insert(request_bytes.end(), sent.begin(), sent.end());
  echo.Add("request", request_bytes);
}

void VersionSeeds(const fs::path& root, const TempFolder& scratch) {
  Seeds seeds(root, "version_block");
  // This program carries the block the build puts into every program.
  const auto block = ReadVersionBlock("/proc/self/exe");
  if (!block) throw std::runtime_error("the seed writer has no version block");
  fuzz::FuzzOutput bare;
  bare.Byte(0).Raw(*block);
  seeds.Add("block", bare);
  const fs::path file = scratch / "program";
  if (!WriteVersionBlockFile(file, *block)) throw std::runtime_error("cannot write the version file");
  fuzz::FuzzOutput elf;
  elf.Byte(1).Raw(FromFile(file));
  seeds.Add("elf", elf);
}

void ConversionSeeds(const fs::path& root) {
  Seeds seeds(root, "conversions");
  auto text = [&seeds](std::string_view name, std::uint8_t choice, std::string_view value) {
    fuzz::FuzzOutput output;
    output.Byte(choice).Raw(FromText(value));
    seeds.Add(name, output);
  };
  const DateTime time = DateTime::Encode(2007, 12, 20, 13, 5, 7, 40);
  text("int", 0, std::to_string(-2147483647));
  text("float", 1, "-1.5e3");
  text("truncated", 10, "-2.9e2");
  text("digits", 5, DateTimeToDigits(time));
  text("binary", 7, HexToBinary("1F"));
  {
    fuzz::FuzzOutput output;
    output.Byte(2).Byte(16).Raw(FromText(std::string(NumberToText(0xBEEF, 16))));
    seeds.Add("hex", output);
  }
  {
    const std::u16string wide = ToWString(-1234, 10);
    fuzz::FuzzOutput output;
    output.Byte(3).Byte(10);
    for (char16_t unit : wide) output.Word(unit);
    seeds.Add("wide", output);
  }
  {
    fuzz::FuzzOutput output;
    output.Byte(6).Word(2008).Byte(2).Byte(29).Byte(23).Byte(59).Byte(59).Word(999);
    seeds.Add("fields", output);
  }
  {
    fuzz::FuzzOutput output;
    output.Byte(8).Long(25).Long(10);
    seeds.Add("round", output);
  }
  {
    fuzz::FuzzOutput output;
    output.Byte(9).Long(0xFFFFFFFF).Long(1).Byte(8);
    seeds.Add("number", output);
  }
}

// Models.dat has no writer in the system; its seeds are records in the form the reader expects.
void ModelsSeeds(const fs::path& root) {
  Seeds seeds(root, "models_dat");
  const auto record = [](std::uint16_t number, std::uint8_t flags, std::string_view text) {
    std::string bytes(32, '\0');
    bytes[0] = static_cast<char>(number & 0xFF);
    bytes[1] = static_cast<char>(number >> 8);
    bytes[2] = static_cast<char>(flags);
    bytes.replace(4, std::min<std::size_t>(text.size(), 28), text.substr(0, 28));
    return bytes;
  };
  const std::string header = record(0x414D, 0, "acme");
  seeds.Add("rows", FromText(header + record(410, 0, "A-1") + record(410, 1, "A-1i") + record(860, 0, "A-8")));
  seeds.Add("ended", FromText(header + record(430, 0, "A-3") + record(0, 0, "") + record(450, 0, "after")));
  seeds.Add("short last record", FromText(header + record(420, 0, std::string(28, 'x')) + "\x9A\x01"));
  seeds.Add("header only", FromText(header));
}

// Texts as the user store writes them, an older digest text, and the empty text.
void PasswordTextSeeds(const fs::path& root) {
  Seeds seeds(root, "password_text");
  SetScryptCostForTesting(1024, 1, 1);
  seeds.Add("scrypt", FromText(MakePasswordText("pw")));
  seeds.Add("legacy", FromText(Hash().Digest("pw")));
  seeds.Add("empty", FromText(""));
  seeds.Add("too_costly", FromText("$scrypt$1073741824$8$1$" + std::string(32, 'a') + "$" + std::string(64, 'b')));
}

// Refused logins as the guard keeps them, and lines that are none.
void KeptLoginsSeeds(const fs::path& root) {
  Seeds seeds(root, "kept_logins");
  const Clock::WallTime at = Clock::WallTime{} + std::chrono::hours(24 * 365 * 56);
  seeds.Add("kept", FromText(KeptLoginsText({{"192.0.2.7", false, at, {at, at + std::chrono::seconds(1)}},
                                             {"this PC", true, at, std::vector<Clock::WallTime>(10, at)},
                                             {"2001:db8::1", false, at, {at}},
                                             {"2001:db8:5::/64", false, at, {}, true}})));
  seeds.Add(
      "mixed",
      FromText("192.0.2.7\t1\t1\t1\nno tabs\n\t\t\t\n192.0.2.8\t0\t-1\t2\n192.0.2.9\t0\t3\t99999999999999999999\n"));
  seeds.Add("empty", FromText(""));
}

// Request lines as the server's answer builder writes them, first lines of both kinds and documents.
// Stream and playback requests as a client builds them with the server's request record.
void StreamRequestSeeds(const fs::path& root) {
  Seeds seeds(root, "stream_request");
  Request stream;
  stream.SetMethod("TCP");
  stream["mode"] = "stream";
  stream["cam"] = "2.9";
  stream["zoom"] = "2";
  stream["dx"] = "60";
  stream["dy"] = "10";
  stream["resolution"] = "pda1";
  stream["end"] = "0";
  seeds.Add("stream", FromText(stream.ToText()));
  Request playback;
  playback.SetMethod("TCP");
  playback["mode"] = "newstorage";
  playback["cam"] = "0";
  playback["time1"] = "20240305100000000";
  playback["time2"] = "20240305100500000";
  playback["step"] = "-3";
  playback["pause"] = "1";
  playback["resolution"] = "quarter";
  seeds.Add("playback", FromText(playback.ToText()));
}

void RequestLineSeeds(const fs::path& root) {
  Seeds seeds(root, "request_line");
  Request answer;
  answer.SetMethod("TCP");
  answer["mode"] = "auth";
  answer["regime"] = "3";
  seeds.Add("answer", FromText(answer.ToText()));
  Request login;
  login.SetMethod("TCP");
  login["mode"] = "test_server";
  login["login"] = "u";
  login["pwd"] = "p";
  login["wait"] = "1500.7";
  seeds.Add("login", FromText(login.ToText()));
  seeds.Add("http", FromText("GET /cam/view/?mode=ping&&cam=1&c=&=d&e HTTP/1.1"));
  seeds.Add("document", FromText("/sub/../index.html"));
  seeds.Add("escaped", FromText("/%2e%2e%2fsecret.txt"));
}

// What clients send a standard camera of the emulator (as libavformat's RTSP client writes them).
void RtspRequestSeeds(const fs::path& root) {
  Seeds seeds(root, "rtsp_request");
  seeds.Add("options", FromText("OPTIONS rtsp://127.0.0.1:8554/main RTSP/1.0\r\nCSeq: 1\r\n"
                                "User-Agent: Lavf59.27.100\r\n\r\n"));
  seeds.Add("describe", FromText("DESCRIBE rtsp://127.0.0.1:8554/main RTSP/1.0\r\nAccept: application/sdp\r\n"
                                 "CSeq: 3\r\nAuthorization: Digest username=\"admin\", realm=\"camsim\", "
                                 "nonce=\"0123456789abcdef\", uri=\"rtsp://127.0.0.1:8554/main\", "
                                 "response=\"6629fae49393a05397450978507c4ef1\"\r\n\r\n"));
  seeds.Add("setup", FromText("SETUP rtsp://127.0.0.1:8554/main/streamid=0 RTSP/1.0\r\n"
                              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nCSeq: 4\r\n"
                              "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"));
  seeds.Add("play", FromText("PLAY rtsp://127.0.0.1:8554/main/ RTSP/1.0\r\nRange: npt=0.000-\r\nCSeq: 5\r\n"
                             "Session: 12345678\r\n\r\n"));
  seeds.Add("body", FromText("SET_PARAMETER rtsp://127.0.0.1:8554/main RTSP/1.0\r\nCSeq: 6\r\n"
                             "Content-Length: 10\r\n\r\nkey: value"));
}

// What a camera sends the client's RTSP reader: its replies (the SDP of the system's own RTP muxer, a Digest
// challenge, a request of its own), and interleaved RTP of real H.264 and H.265 frames from the muxer, with an
// RTCP packet between.
void RtspReplySeeds(const fs::path& root) {
  Seeds seeds(root, "rtsp_reply");
  for (const media::Codec codec : {media::Codec::kH264, media::Codec::kH265}) {
    media::StreamEncoder encoder(SeedEncoderOptions(codec));
    Bytes interleaved;
    media::RtpPacketizer packetizer(encoder.Format(), 400, [&](std::span<const std::uint8_t> packet, bool rtcp) {
      interleaved.insert(interleaved.end(),
                         {'$', static_cast<std::uint8_t>(rtcp ? 1 : 0), static_cast<std::uint8_t>(packet.size() >> 8),
                          static_cast<std::uint8_t>(packet.size() & 0xFF)});
      interleaved.insert(interleaved.end(), packet.begin(), packet.end());
    });
    for (int n = 0; n < 4; ++n) {
      Bytes picture(64 * 48 * 3);
      for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 5 + n * 17);
      packetizer.Send(encoder.Encode(picture), n * 3600);
    }
    const std::string sdp = packetizer.Sdp();
    const std::string name(media::CodecName(codec));
    fuzz::FuzzOutput packets;
    packets.Byte(codec == media::Codec::kH265 ? 3 : 1).Byte(96).Raw(interleaved);
    seeds.Add(name + "_interleaved", packets);
    const std::string describe =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://127.0.0.1:8554/main/\r\n"
        "Content-Type: application/sdp\r\nContent-Length: " +
        std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    fuzz::FuzzOutput reply;
    reply.Byte(0).Raw(FromText(describe));
    seeds.Add(name + "_describe", reply);
  }
  fuzz::FuzzOutput handshake;
  handshake.Byte(0).Raw(
      FromText("RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n"
               "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
               "WWW-Authenticate: Digest realm=\"cam\", nonce=\"0123456789abcdef\", qop=\"auth\", opaque=\"x\"\r\n\r\n"
               "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
               "Session: 12345678;timeout=60\r\n\r\n"
               "OPTIONS * RTSP/1.0\nCSeq: 7\n\n"));
  seeds.Add("handshake", handshake);
  // A server's compound RTCP (SR with a report block, SDES, BYE) between two RTP packets, and one cut short.
  const Bytes rtcp = {0x81, 200,  0,    12, 1, 2, 3, 4, 0xE0, 0, 0,    1,   0x80, 0, 0, 0, 0,    0,
                      0x0B, 0xB8, 0,    0,  0, 9, 0, 0, 0x10, 0, 9,    9,   9,    9, 0, 0, 0,    1,
                      0,    0,    0x10, 0,  0, 0, 0, 7, 0,    0, 0,    0,   0,    0, 0, 0, 0x81, 202,
                      0,    2,    1,    2,  3, 4, 1, 1, 'c',  0, 0x81, 203, 0,    1, 1, 2, 3,    4};
  const Bytes rtp = {0x80, 0xE0, 0, 1, 0, 0, 0x0B, 0xB8, 1, 2, 3, 4, 0x65, 0x88};
  fuzz::FuzzOutput compound;
  compound.Byte(1).Byte(96);
  for (const Bytes* packet : {&rtp, &rtcp, &rtp}) {
    const std::uint8_t channel = packet == &rtcp ? 1 : 0;
    compound.Raw(Bytes{'$', channel, 0, static_cast<std::uint8_t>(packet->size())}).Raw(*packet);
  }
  compound.Raw(Bytes{'$', 1, 0, 40}).Raw(Bytes(rtcp.begin(), rtcp.begin() + 40));
  seeds.Add("rtcp_compound", compound);
}

// What the web pages send: a login body, cookies, languages, dates and times as the page writes them.
void WebInputSeeds(const fs::path& root) {
  Seeds seeds(root, "web_input");
  seeds.Add("login", FromText("name=admin&password=p%26w+d"));
  seeds.Add("cookie", FromText("theme=dark; kd_session=" + std::string(64, 'a')));
  seeds.Add("cookies", FromText("kd_session=1; __Host-kd_session=" + std::string(64, 'b') + "; kd_session=2"));
  seeds.Add("host", FromText("[fe80::1]:4253"));
  seeds.Add("languages", FromText("de-CH,de;q=0.9,en;q=0.8,zh-TW;q=0.5,*;q=0.1"));
  seeds.Add("date", FromText("2024-03-05"));
  seeds.Add("millis", FromText("1709632800000"));
  seeds.Add("query", FromText("t=1709632800000&dir=prev&size=half"));
}

}  // namespace

// Masks as the zone grid writes them: a whole number of digits, a short group, and one read lower-case.
void ZoneMaskSeeds(const fs::path& root) {
  Seeds seeds(root, "zone_mask");
  const auto mask = [&](std::string_view name, int rows, int columns, std::string_view suffix) {
    NetMotion grid({rows, columns}, {640, 480});
    grid.IgnoreRect({0, 0, 100, 40});
    fuzz::FuzzOutput output;
    output.Byte(static_cast<std::uint8_t>(rows)).Byte(static_cast<std::uint8_t>(columns));
    const std::string text = grid.GetMatrix() + std::string(suffix);
    output.Raw({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    seeds.Add(name, output);
  };
  mask("default grid", 40, 30, "");
  mask("short group", 41, 30, "");
  mask("camera grid", 8, 8, "");
  mask("one digit too many", 3, 5, "F");
  seeds.Add("lower case", FromText(std::string("\x03\x04") + "0ff"));
}

// The register preset file has no writer in the system: lines in the form its reader expects.
void RegisterPresetSeeds(const fs::path& root) {
  Seeds seeds(root, "registers_ini");
  seeds.Add("lines", FromText("1 0x03010005 0x0301000A ; tuning\n1 010 08\n4\n"));
  seeds.Add("crlf", FromText("2 4294967295 -1 +0X0301000a\r\n3 0xF301000A\r\n\r\n5 1\r\n"));
  seeds.Add("comment", FromText("7 1\n; presets\n8 2"));
}

// The kernel's texts have no writer in the system: this machine's own, and lines in the forms the kernel writes
// (an open-file-description lock, a waiter, a btrfs file system's device, a mount with no source).
void ProcLockTextSeeds(const fs::path& root) {
  Seeds seeds(root, "proc_lock_texts");
  for (const char* file : {"/proc/locks", "/proc/self/mountinfo", "/proc/self/status"}) {
    std::ifstream in(file, std::ios::binary);
    seeds.Add("this machine's " + fs::path(file).filename().string(),
              Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  seeds.Add("locks", FromText("1: FLOCK  ADVISORY  WRITE 31640 fe:00:10954114 0 EOF\n"
                              "2: OFDLCK ADVISORY  READ  -1 00:28:256 587087389250702300 587087389250702300\n"
                              "3: POSIX  ADVISORY  WRITE 412 08:01:77 5 9\n"
                              "3: -> POSIX  ADVISORY  WRITE 413 08:01:77 5 9\n"
                              "4: LEASE  ACTIVE    READ  22 00:2a:1234 0 EOF\n"));
  seeds.Add("fdinfo", FromText("pos:\t0\nflags:\t02100000\nmnt_id:\t67\nino:\t256\n"
                               "lock:\t1: FLOCK  ADVISORY  WRITE 31640 00:28:256 0 EOF\n"
                               "lock:\t2: OFDLCK ADVISORY  READ  -1 00:28:256 7 7\n"));
  seeds.Add("mountinfo", FromText("67 46 0:40 / /tmp/drive rw,relatime - btrfs /dev/loop0 rw,subvolid=5,subvol=/\n"
                                  "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
                                  "90 67 0:52 / /run/user rw shared:3 - tmpfs  rw\n"));
  seeds.Add("status", FromText("Name:\tKaleidan\nUid:\t4301\t4301\t4301\t4301\nGid:\t4300\t4300\t4300\t4300\n"));
}

// WS-Discovery replies (a match, one naming 0.0.0.0, another probe's, an entity bomb) and SOAP answers as
// cameras send them, faults and a bomb among them.
void OnvifSeeds(const fs::path& root) {
  auto text = [](std::string_view value) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  };
  const std::string envelope =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
      "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
  auto match = [&](std::string_view relates, std::string_view xaddrs) {
    return envelope + "<s:Header><a:RelatesTo>" + std::string(relates) +
           "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>"
           "urn:uuid:1</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/Cam%20One "
           "onvif://www.onvif.org/hardware/X1</d:Scopes><d:XAddrs>" +
           std::string(xaddrs) + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
  };
  const std::string id = "urn:uuid:6b1f0e4c-0c2a-4a53-9d7e-2f7c1d3a9b10";
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>&b;</s:Body></s:Envelope>";
  Seeds probe(root, "onvif_probe_reply");
  probe.Add("match", text(match(id, "http://10.77.0.11:8080/onvif/device_service http://[fe80::1]/x")));
  probe.Add("zero", text(match(id, "http://0.0.0.0:8080/onvif/device_service")));
  probe.Add("foreign", text(match(id, "http://192.168.1.5/onvif/device_service")));
  probe.Add("other_probe", text(match("urn:uuid:0", "http://10.77.0.11/onvif/device_service")));
  probe.Add("bomb", text(bomb));
  Seeds answers(root, "onvif_answers");
  auto body = [&](std::string_view inner) {
    return envelope + "<s:Body>" + std::string(inner) + "</s:Body></s:Envelope>";
  };
  answers.Add("clock", text(body("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Time>"
                                 "<tt:Hour>13</tt:Hour><tt:Minute>5</tt:Minute><tt:Second>9</tt:Second></tt:Time>"
                                 "<tt:Date><tt:Year>2026</tt:Year><tt:Month>12</tt:Month><tt:Day>17</tt:Day></tt:Date>"
                                 "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")));
  answers.Add("capabilities", text(body("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>"
                                        "http://10.77.0.11/onvif/media_service</tt:XAddr></tt:Media>"
                                        "</tds:Capabilities></tds:GetCapabilitiesResponse>")));
  answers.Add("services", text(body("<tds:GetServicesResponse><tds:Service><tds:Namespace>"
                                    "http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>"
                                    "http://10.77.0.11/media</tds:XAddr></tds:Service></tds:GetServicesResponse>")));
  answers.Add("information", text(body("<tds:GetDeviceInformationResponse><tds:Manufacturer>M</tds:Manufacturer>"
                                       "<tds:Model>X1</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
                                       "<tds:SerialNumber>7</tds:SerialNumber></tds:GetDeviceInformationResponse>")));
  answers.Add("profiles", text(body("<trt:GetProfilesResponse><trt:Profiles token=\"a\"><tt:Name>a</tt:Name>"
                                    "<tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
                                    "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
                                    "<tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit></tt:RateControl>"
                                    "</tt:VideoEncoderConfiguration></trt:Profiles><trt:Profiles token=\"b\">"
                                    "<tt:VideoEncoderConfiguration><tt:Encoding>H265</tt:Encoding><tt:Resolution>"
                                    "<tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
                                    "</tt:VideoEncoderConfiguration></trt:Profiles></trt:GetProfilesResponse>")));
  answers.Add("stream_uri", text(body("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://10.77.0.11/main"
                                      "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>")));
  answers.Add("fault", text(body("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized"
                                 "</s:Value></s:Subcode></s:Code><s:Reason><s:Text>Sender not Authorized</s:Text>"
                                 "</s:Reason></s:Fault>")));
  answers.Add("bomb", text(bomb));
  std::string deep = envelope + "<s:Body>";
  for (int i = 0; i < 60; ++i) deep += "<x>";
  answers.Add("deep", text(deep));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);
  const TempFolder scratch;
  RegistrySeeds(root, scratch);
  Setup2Seeds(root, scratch);
  CameraReadBackSeeds(root, scratch);
  LanguageSeeds(root);
  EscapeSeeds(root);
  BitmapSeeds(root, scratch);
  JpegSeeds(root);
  FrameHeightSeeds(root);
  ClipFrameSeeds(root);
  MinuteSeeds(root);
  StreamMinuteSeeds(root);
  Mp4TrackSeeds(root);
  ArchiveSeeds(root);
  NetworkSeeds(root);
  HostNetworkSeeds(root);
  VersionSeeds(root, scratch);
  ConversionSeeds(root);
  RegisterPresetSeeds(root);
  ModelsSeeds(root);
  PasswordTextSeeds(root);
  KeptLoginsSeeds(root);
  RequestLineSeeds(root);
  RtspRequestSeeds(root);
  RtspReplySeeds(root);
  StreamRequestSeeds(root);
  WebInputSeeds(root);
  ZoneMaskSeeds(root);
  ProcLockTextSeeds(root);
  OnvifSeeds(root);
  return 0;
}

/*
 * Finds standard cameras on the network through ONVIF, reads their details and stream addresses,
 * and adds a chosen one to the settings file. Discovery fills a list of records, which several
 * threads then complete when a user is given; a camera that fails carries its error in its own
 * record and does not end the search. Records can then be marked as already in the settings,
 * printed as one line of text, or stored as a new numbered section. Stream addresses are stored
 * without credentials and compared by host, port and path, which is how a camera is recognised as
 * already present.
 */
#include "setuptool/standard_cameras.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include "adapters/onvif/onvif_client.h"
#include "adapters/onvif/onvif_error.h"
#include "foundation/class_library.h"
#include "settings/standard_camera.h"

namespace kd {

namespace {

std::string StreamText(const onvif::MediaProfile& profile) {
  return profile.encoding + " " + std::to_string(profile.width) + "x" + std::to_string(profile.height) + " " +
         std::to_string(profile.fps) + " fps";
}

// The address as the settings keep it: without credentials (the user and password have keys of their own).
std::string StoredStreamAddress(std::string_view url) {
  // An empty address stays empty and is no error; other text that does not parse throws
  // EConvertError, which callers must expect.
  if (url.empty()) return {};
  std::string why;
  const auto parsed = ParseRtspAddress(url, &why);
  if (!parsed) throw EConvertError("not a stream address: " + why);
  return parsed->Printable();
}

}  // namespace

// ONVIF and address errors end up in camera.problem instead of leaving the function. What was
// filled in before the failure stays, so a record can hold a maker and firmware together with a
// problem.
void ReadStandardCamera(StandardCameraFound& camera, const std::string& user, const std::string& password,
                        std::chrono::milliseconds call_timeout) {
  camera.problem.clear();
  camera.refused = false;
  try {
    onvif::OnvifClient client(camera.device, user, password, call_timeout);
    const onvif::CameraDetails details = client.ReadCamera();
    // An empty answer does not wipe the name that discovery already gave; the same holds for the
    // model.
    if (!details.info.manufacturer.empty()) camera.maker = details.info.manufacturer;
    if (!details.info.model.empty()) camera.model = details.info.model;
    camera.firmware = details.info.firmware;
    camera.serial = details.info.serial;
    if (details.main) {
      camera.url = StoredStreamAddress(details.main->uri);
      camera.streams = StreamText(*details.main);
    }
    if (details.sub) {
      camera.substream_url = StoredStreamAddress(details.sub->uri);
      camera.streams += "; " + StreamText(*details.sub);
    }
    if (!details.main) camera.problem = "no H.264 or H.265 profile";
  } catch (const onvif::OnvifError& error) {
    camera.problem = error.what();
    // Set only when the camera rejected the login, so a caller can tell that from other failures.
    camera.refused = error.What() == onvif::OnvifFailure::kUnauthorized;
  } catch (const EConvertError& error) {
    camera.problem = error.what();
  }
}

namespace {

// User and password play no part in the comparison. Text that does not parse matches nothing, not
// even itself.
bool SameStream(std::string_view a, std::string_view b) {
  const auto first = ParseRtspAddress(a);
  const auto second = ParseRtspAddress(b);
  return first && second && first->host == second->host && first->port == second->port && first->path == second->path;
}

// The whole text must be a number from 0 to 100000: "12" gives 12, while "12x", "-1" or a missing
// key gives 0.
int StandardSectionCount(const Setup2::Sections& all) {
  const auto common = all.find("common");
  if (common == all.end()) return 0;
  const auto cameras = common->second.find("cameras");
  if (cameras == common->second.end()) return 0;
  int count = 0;
  const std::string& text = cameras->second.text;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc{} || end != text.data() + text.size() || count < 0 || count > 100000) return 0;
  return count;
}

}  // namespace

std::vector<StandardCameraFound> FindStandardCameras(const onvif::DiscoveryOptions& options,
                                                     const std::optional<std::string>& user,
                                                     const std::string& password,
                                                     std::chrono::milliseconds call_timeout,
                                                     onvif::DiscoveryResult* dropped, const std::atomic<bool>* stop) {
  onvif::DiscoveryResult result = onvif::Discover(options);
  std::vector<StandardCameraFound> cameras;
  cameras.reserve(result.devices.size());
  for (const onvif::FoundDevice& device : result.devices) {
    StandardCameraFound camera;
    camera.address = device.sender;
    camera.device = device.xaddr;
    camera.maker = device.name;
    camera.model = device.hardware;
    cameras.push_back(std::move(camera));
  }
  // No user means the cameras are listed with discovery's data only. An empty user name is still a
  // user, and they are read with it.
  if (user) {
    // A few at a time: a silent camera costs its calls' bounds, not the others'.
    std::atomic<std::size_t> next{0};
    // Leaving this block destroys the threads, which joins them, so the sort below never moves
    // records still being written. The counter is declared first and so outlives them.
    std::vector<std::jthread> readers;
    const int count = std::min<int>(kStandardReadThreads, static_cast<int>(cameras.size()));
    for (int i = 0; i < count; ++i) {
      readers.emplace_back([&] {
        // Each increment hands an index to one thread only, so the records need no lock as long as
        // the vector does not change size. The stop flag is looked at between cameras: a read
        // already begun runs to its end, and cameras not reached keep discovery's data.
        for (std::size_t at = next++; at < cameras.size() && (stop == nullptr || !*stop); at = next++)
          ReadStandardCamera(cameras[at], *user, password, call_timeout);
      });
    }
  }
  std::sort(cameras.begin(), cameras.end(), [](const StandardCameraFound& a, const StandardCameraFound& b) {
    return onvif::ParseIpv4(a.address).value_or(0) < onvif::ParseIpv4(b.address).value_or(0);
  });
  // The caller gets the rest of the discovery result; the device list is emptied first, since the
  // cameras are returned separately.
  if (dropped != nullptr) {
    result.devices.clear();
    *dropped = std::move(result);
  }
  return cameras;
}

// Text without a word gives an empty list, not a failure. The first word that is malformed, too
// large a range or one range too many ends the parse with nullopt and is put in `bad`.
std::optional<std::vector<onvif::Ipv4Range>> ParseProbeRanges(std::string_view text, std::string& bad) {
  std::vector<onvif::Ipv4Range> ranges;
  constexpr std::string_view kSeparators = " \t,;";
  for (std::size_t at = text.find_first_not_of(kSeparators); at != std::string_view::npos;
       at = text.find_first_not_of(kSeparators, at)) {
    // The last word has no separator after it: the search gives npos, and the minimum turns that
    // into the text's length.
    const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end;
    const auto range = onvif::Ipv4Range::Parse(word);
    if (!range || range->Size() > onvif::kMaxUnicastAddresses || ranges.size() >= kMaxProbeRanges) {
      bad = std::string(word.substr(0, 64));
      return std::nullopt;
    }
    ranges.push_back(*range);
  }
  return ranges;
}

std::string StandardCameraSection(const Setup2::Sections& all, std::string_view url) {
  for (const auto& [name, keys] : all) {
    const auto stored = keys.find(kUrlKey);
    if (stored != keys.end() && SameStream(stored->second.text, url)) return name;
  }
  return {};
}

void MarkStandardCamerasInFile(const Setup2::Sections& all, std::vector<StandardCameraFound>& cameras) {
  for (StandardCameraFound& camera : cameras)
    camera.in_file = !camera.url.empty() && !StandardCameraSection(all, camera.url).empty();
}

// Throws EConvertError when the main address is empty or an address does not parse, before the
// store is opened. A stream already in a section leaves the file unchanged.
StandardAdd AddStandardCamera(const std::filesystem::path& data_folder, const std::filesystem::path& anchor,
                              const StandardCameraFound& camera, std::string_view user, std::string_view password) {
  const std::string url = StoredStreamAddress(camera.url);
  if (url.empty()) throw EConvertError("the camera has no stream address");
  const std::string substream_url = StoredStreamAddress(camera.substream_url);
  Setup2 store(data_folder / "Kaleidan.ini", anchor);
  bool there = false;
  int count = 0;
  store.View([&](const Setup2::Sections& all) {
    there = !StandardCameraSection(all, url).empty();
    count = StandardSectionCount(all);
  });
  if (there) return StandardAdd::kAlreadyThere;
  // Sections are numbered from 1, so with a count of 3 the new one is camera4 and the count
  // becomes 4.
  const std::string section = "camera" + std::to_string(count + 1);
  // A section past the count is no camera the client reads: it is replaced whole.
  store.DropSection(section);
  store.Put(section, kUrlKey, url, true);
  if (!substream_url.empty()) store.Put(section, kSubstreamUrlKey, substream_url, true);
  store.Put(section, kUserKey, user, true);
  store.Put(section, kPasswordKey, password, true);
  std::string description = camera.maker + " " + camera.model;
  for (char& c : description)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  store.Put(section, "description", description, true);
  // The raised count is what makes the new section one of the counted cameras; it goes out with
  // the section in the same Save.
  store.Put("common", "cameras", std::to_string(count + 1), true);
  store.Save();
  return StandardAdd::kAdded;
}

std::string StandardCameraLine(const StandardCameraFound& camera) {
  std::string line = "standard " + camera.address;
  line += " maker=\"" + camera.maker + "\" model=\"" + camera.model + "\"";
  if (!camera.url.empty()) line += " url=" + camera.url;
  if (!camera.substream_url.empty()) line += " substream=" + camera.substream_url;
  if (!camera.streams.empty()) line += " streams=\"" + camera.streams + "\"";
  // The device address is shown only when no stream address is known, as the remaining way to tell
  // where the camera is reached.
  if (camera.url.empty()) line += " device=" + camera.device;
  if (!camera.problem.empty()) line += " error=\"" + camera.problem + "\"";
  if (camera.in_file) line += " in-settings";
  // A camera's texts are its own: no control character reaches the terminal.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

}  // namespace kd

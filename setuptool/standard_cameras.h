#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/onvif/ws_discovery.h"
#include "settings/setup2.h"

namespace kd {

// A standard camera found over ONVIF, and what it said of itself when asked with a user and password.
struct StandardCameraFound {
  std::string address;  // the sender of its discovery reply
  std::string device;   // its device service address
  std::string maker;    // GetDeviceInformation's, else its discovery scopes' name
  std::string model;    // GetDeviceInformation's, else its scopes' hardware
  std::string firmware;
  std::string serial;
  std::string url;            // its stream (rtsp://HOST:PORT/PATH, never with credentials)
  std::string substream_url;  // its sub-stream, or empty
  std::string streams;        // "H264 1920x1080 25 fps; H264 640x360 25 fps"
  std::string problem;        // why its details could not be read ("the camera refused the user or the password")
  bool refused = false;       // that reason: the camera refused the user or the password
  bool in_file = false;       // a camera section of Kaleidan.ini already names its stream
};

// Finds standard cameras (`options`) and, where `user` is given, reads each one's details and stream
// addresses with that user and password (at most kStandardReadThreads at a time, each call bounded by
// `call_timeout`). `dropped` (when given) receives the discovery's counts. Once `stop` (when given) is set, no
// further camera is read: the search ends with the reads under way.
inline constexpr int kStandardReadThreads = 8;
std::vector<StandardCameraFound> FindStandardCameras(const onvif::DiscoveryOptions& options,
                                                     const std::optional<std::string>& user,
                                                     const std::string& password,
                                                     std::chrono::milliseconds call_timeout,
                                                     onvif::DiscoveryResult* dropped = nullptr,
                                                     const std::atomic<bool>* stop = nullptr);

// Reads one found camera's details and stream addresses (its `device`) with that user and password: what
// FindStandardCameras reads of each; a refusal or silence goes into `problem` (and `refused`).
void ReadStandardCamera(StandardCameraFound& camera, const std::string& user, const std::string& password,
                        std::chrono::milliseconds call_timeout);

// The unicast probe's ranges as an administrator types them: "A.B.C.D" or "A.B.C.D/PREFIX", separated by blanks
// or commas, at most kMaxProbeRanges, each at most a /22. Nothing, and the first text that is no such range in
// `bad`, where one is not.
inline constexpr std::size_t kMaxProbeRanges = 16;
std::optional<std::vector<onvif::Ipv4Range>> ParseProbeRanges(std::string_view text, std::string& bad);

// The camera section of `all` whose url names the same stream (host, port and path), or empty.
std::string StandardCameraSection(const Setup2::Sections& all, std::string_view url);
// Marks the cameras whose stream a section of the settings file names already.
void MarkStandardCamerasInFile(const Setup2::Sections& all, std::vector<StandardCameraFound>& cameras);

// The outcome of adding a standard camera to Kaleidan.ini.
enum class StandardAdd { kAdded, kAlreadyThere };

// Adds the camera as the section after the last one the file counts ("cameras" of "common" goes up by one):
// url and substream_url without credentials, user, password and a description "MAKER MODEL". A camera whose
// stream a section already names is not added again (kAlreadyThere). Through the store of `data_folder`'s
// Kaleidan.ini reached from `anchor` (the system root), saved once under its lock with its mode; the store's
// exception on failure, the file as it was. Throws EConvertError for a url that is not rtsp://.
StandardAdd AddStandardCamera(const std::filesystem::path& data_folder, const std::filesystem::path& anchor,
                              const StandardCameraFound& camera, std::string_view user, std::string_view password);

// "standard ADDRESS MAKER MODEL url=… substream=… (STREAMS)" or with the problem: one line of `--find`.
std::string StandardCameraLine(const StandardCameraFound& camera);

}  // namespace kd

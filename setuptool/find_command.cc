/*
 * Runs one camera search from the command line and prints a line per camera. ParseFindCommand
 * turns the arguments into a FindCommand; RunFindCommand then starts the maker's broadcast search
 * on a second thread while it runs the standard search, and prints once both are over. The maker
 * search first collects replies until its deadline, then has a few threads read the cameras'
 * models and firmware. Each search keeps its own problem text, so a failure of one leaves the
 * other's cameras listed. Malformed arguments throw EConvertError up to RunCamseederCommandLine,
 * which answers with a usage line and status 2.
 */
#include "setuptool/find_command.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <future>
#include <map>
#include <string_view>
#include <thread>

#include "adapters/net/gid_exception.h"
#include "foundation/class_library.h"
#include "platform/camproto/camera_protocol.h"
#include "setuptool/camera_addresses.h"
#include "setuptool/camera_registers.h"
#include "setuptool/discovery_socket.h"
#include "setuptool/model_names.h"
#include "setuptool/standard_cameras.h"

namespace kd {

namespace {

constexpr std::size_t kFindMaxProbes = 16;
constexpr std::size_t kFindMaxPassword = 1024;
constexpr std::size_t kFindMaxMakerCameras = 1024;
// The maker's cameras' registers are read a few at a time, and none begun after this: a silent camera
// costs its transfers' bounds, a flood of made-up replies no more than this.
constexpr int kFindModelReaders = 8;
constexpr std::chrono::seconds kFindModelBudget{10};

struct MakerCameraSeen {
  std::string address;
  std::string mac;
  std::string model;  // the tool's own name, where its registers answered
  unsigned firmware = 0;
};

// Each camera's model and firmware from its registers, as "Install Cameras" reads them.
void ReadMakerModels(std::vector<MakerCameraSeen>& cameras, bool loopback_cameras,
                     std::chrono::milliseconds packet_timeout) {
  const auto stop_at = std::chrono::steady_clock::now() + kFindModelBudget;
  std::atomic<std::size_t> next{0};
  // Declared after the counter and the stop time that the threads use by reference: the jthreads
  // join when this vector goes, which is before either of those does.
  std::vector<std::jthread> readers;
  const int count = std::min<int>(kFindModelReaders, static_cast<int>(cameras.size()));
  for (int i = 0; i < count; ++i) {
    readers.emplace_back([&] {
      // The shared counter hands each index to one reader, so no two threads write the same camera
      // and no lock is needed. The budget is tested only before a camera is begun; reads under way
      // run to their own limits.
      for (std::size_t at = next++; at < cameras.size() && std::chrono::steady_clock::now() < stop_at; at = next++) {
        MakerCameraSeen& camera = cameras[at];
        const IP address(camera.address.c_str());
        if (!IsUsableCameraAddress(address, {}, loopback_cameras)) continue;
        try {
          TftpClient tftp;
          ConfigureSetupToolClient(tftp);
          tftp.SetReceiveTimeout(packet_timeout);
          // The transfer limit is raised to the packet wait where that is longer, or a transfer
          // would end before its first packet wait could.
          tftp.SetTransferTimeout(std::max(tftp.GetTransferTimeout(), packet_timeout));
          tftp.SetHost(address);
          const CAMERA_MODEL model = ReadModel(tftp);
          camera.firmware = ReadVersion(tftp);
          camera.model = camseeder::GetModelText(model, false, ReadMSuffix(tftp));
        } catch (const std::exception&) {
          // Registers that do not answer leave the model unknown; the camera is listed all the same.
          camera.model.clear();
          // The firmware may already be stored when the suffix read fails, so both fields are
          // reset together.
          camera.firmware = 0;
        }
      }
    });
  }
}

std::string FindMacText(const camproto::Mac& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text += '-';
    // Each byte gives two digits, high half first: 0x0A then 0xF3 becomes "0A-F3".
    text += kHex[mac[i] >> 4];
    text += kHex[mac[i] & 0x0F];
  }
  return text;
}

// One broadcast and the replies until the deadline, as the window's search sends it.
std::vector<MakerCameraSeen> FindMakerCameras(std::chrono::milliseconds listen,
                                              std::chrono::milliseconds packet_timeout, std::string& problem) {
  std::vector<MakerCameraSeen> found;
  try {
    std::optional<IP> destination;
    if (const auto broadcast = camproto::CameraBroadcastAddress())
      destination = IP((*broadcast)[0], (*broadcast)[1], (*broadcast)[2], (*broadcast)[3]);
    UdpDiscoverySocket socket(destination);
    socket.Broadcast(camproto::BuildDiscoveryRequest());
    const auto deadline = std::chrono::steady_clock::now() + listen;
    std::map<std::string, std::string> by_mac;
    int failures = 0;
    for (;;) {
      // The time left is worked out anew for each receive, so a steady stream of replies cannot
      // stretch the search. The cast cuts off fractions, so less than a whole millisecond counts
      // as over.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Receive takes the vector's size as its limit and the vector is shrunk to the datagram
      // below, hence a full-size buffer on each turn.
      std::vector<std::uint8_t> reply(camproto::kReplyBufferSize);
      IP sender;
      try {
        const std::size_t size = socket.Receive(reply, static_cast<int>(left.count()), &sender);
        reply.resize(size);
      } catch (const GIdETimeout&) {
        break;
      } catch (const GIdException&) {
        // A datagram past the buffer: dropped; a socket that keeps failing ends the round.
        if (++failures > 64) break;
        continue;
      }
      const auto message = camproto::ParseCameraReply(reply);
      if (!message || message->command != 0x01) continue;
      // Once the map is full, further replies are read and dropped, those of cameras already
      // listed included.
      if (by_mac.size() >= kFindMaxMakerCameras) continue;
      const auto& a = message->address;
      // Keyed by MAC, so a camera that answers twice is listed once, with the address of its last
      // reply.
      by_mac[FindMacText(message->mac)] =
          std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
    }
    for (const auto& [mac, address] : by_mac) found.push_back({address, mac, {}, 0});
    ReadMakerModels(found, destination && (*destination)[1] == 127, packet_timeout);
  } catch (const std::exception& error) {
    problem = error.what();
  }
  std::sort(found.begin(), found.end(), [](const MakerCameraSeen& a, const MakerCameraSeen& b) {
    return onvif::ParseIpv4(a.address).value_or(0) < onvif::ParseIpv4(b.address).value_or(0);
  });
  return found;
}

// The password: CAMERA_PASSWORD, else the first line of `in`, not echoed on a terminal.
std::string FindPassword(std::FILE* in) {
  // A variable that is set but empty still counts as given, so nothing is read from the input
  // then.
  if (const char* given = std::getenv("CAMERA_PASSWORD")) return std::string(given).substr(0, kFindMaxPassword);
  const int fd = ::fileno(in);
  termios saved{};
  // Echo is changed only when the present settings could be read, because the same copy is put
  // back after the input.
  const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
  }
  std::string password;
  // The character stays an int until it is appended, so that EOF differs from every byte value.
  for (int c = std::fgetc(in); c != EOF && c != '\n' && password.size() < kFindMaxPassword; c = std::fgetc(in))
    password += static_cast<char>(c);
  // Input with CRLF line ends leaves a carriage return that is not part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  return password;
}

}  // namespace

std::optional<FindCommand> ParseFindCommand(std::span<const char* const> arguments) {
  // The option is looked for first, wherever it stands: without it no other argument is judged and
  // the caller gets nothing.
  const auto find = std::find_if(arguments.begin(), arguments.end(),
                                 [](const char* argument) { return std::string_view(argument) == "--find"; });
  if (find == arguments.end()) return std::nullopt;
  FindCommand command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (argument == "--find") {
      // The seconds are optional, so the next argument is taken only when it holds nothing but
      // digits: "--find --user bob" keeps the default of 3. An empty argument passes this test too
      // and is refused as a number below.
      if (has_value && std::string_view(arguments[i + 1]).find_first_not_of("0123456789") == std::string_view::npos) {
        const std::string_view text = arguments[++i];
        int seconds = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error != std::errc{} || end != text.data() + text.size() || seconds < 1 || seconds > 60)
          throw EConvertError("--find takes 1 to 60 seconds");
        command.listen = std::chrono::seconds(seconds);
      }
    } else if (argument == "--user") {
      if (!has_value) throw EConvertError("--user takes the cameras' user");
      command.user = std::string(arguments[++i]).substr(0, 256);
    } else if (argument == "--probe") {
      if (!has_value) throw EConvertError("--probe takes ADDRESS[/PREFIX]");
      const auto range = onvif::Ipv4Range::Parse(arguments[++i]);
      if (!range) throw EConvertError("--probe takes ADDRESS[/PREFIX]: " + std::string(arguments[i]).substr(0, 64));
      if (range->Size() > onvif::kMaxUnicastAddresses) throw EConvertError("--probe takes at most a /22");
      if (command.probes.size() >= kFindMaxProbes) throw EConvertError("at most 16 --probe ranges");
      command.probes.push_back(*range);
    } else if (argument == "--password" || argument.starts_with("--password=")) {
      throw EConvertError("the password is read from CAMERA_PASSWORD or standard input, never the command line");
    } else {
      throw EConvertError("unknown argument with --find: " + std::string(argument).substr(0, 64));
    }
  }
  return command;
}

int RunFindCommand(const FindCommand& command, std::FILE* in, std::FILE* out, std::FILE* err) {
  std::string password;
  if (command.user) password = FindPassword(in);
  onvif::DiscoveryOptions options;
  options.listen = command.listen;
  options.unicast = command.probes;
  // The offset moves the discovery port as a whole, so this search leaves the standard port only
  // where an offset is set.
  options.port = static_cast<std::uint16_t>(onvif::kDiscoveryPort + camproto::CameraPortOffset());
  std::string maker_problem;
  // The thread writes maker_problem by reference. It may be read only after get() below, which
  // waits for the thread to end.
  auto makers = std::async(std::launch::async, [&] {
    return FindMakerCameras(command.listen, command.register_packet_timeout, maker_problem);
  });
  std::vector<StandardCameraFound> standard;
  onvif::DiscoveryResult counts;
  std::string standard_problem;
  try {
    standard = FindStandardCameras(options, command.user, password, command.call_timeout, &counts);
  } catch (const std::exception& error) {
    standard_problem = error.what();
  }
  const std::vector<MakerCameraSeen> maker = makers.get();
  for (const MakerCameraSeen& camera : maker) {
    std::fprintf(out, "maker %s mac=%s", camera.address.c_str(), camera.mac.c_str());
    if (!camera.model.empty()) std::fprintf(out, " model=\"%s\" firmware=%u", camera.model.c_str(), camera.firmware);
    std::fprintf(out, "\n");
  }
  for (const StandardCameraFound& camera : standard) std::fprintf(out, "%s\n", StandardCameraLine(camera).c_str());
  std::fflush(out);
  if (!maker_problem.empty())
    std::fprintf(err, "Camseeder: no search for the maker's cameras: %s\n", maker_problem.c_str());
  if (!standard_problem.empty())
    std::fprintf(err, "Camseeder: no search for standard cameras: %s\n", standard_problem.c_str());
  for (const std::string& note : counts.notes) std::fprintf(err, "Camseeder: %s\n", note.c_str());
  if (counts.oversize + counts.unmatched + counts.foreign + counts.over_limit > 0) {
    std::fprintf(err,
                 "Camseeder: discovery replies dropped: %d past 64 KiB, %d not answering this probe, %d from "
                 "other networks, %d past 1,024 cameras\n",
                 counts.oversize, counts.unmatched, counts.foreign, counts.over_limit);
  }
  // One search that could be made is enough for status 0, even if it found no camera.
  return maker_problem.empty() || standard_problem.empty() ? 0 : 1;
}

std::optional<int> RunCamseederCommandLine(int argc, char** argv) {
  // The program's name is skipped; with argc 0 nothing is skipped and the span is empty.
  const std::span<const char* const> arguments(const_cast<const char* const*>(argv) + (argc > 0 ? 1 : 0),
                                               static_cast<std::size_t>(std::max(argc - 1, 0)));
  try {
    const auto command = ParseFindCommand(arguments);
    if (!command) return std::nullopt;
    return RunFindCommand(*command, stdin, stdout, stderr);
  } catch (const EConvertError& error) {
    std::fprintf(stderr, "Camseeder: %s\n", error.what());
    std::fputs("usage: Camseeder --find [SECONDS] [--user USER] [--probe ADDRESS[/PREFIX]]...\n", stderr);
    return 2;
  }
}

}  // namespace kd

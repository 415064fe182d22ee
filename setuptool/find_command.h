#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/onvif/ws_discovery.h"

namespace kd {

// `Camseeder --find [SECONDS] [--user USER] [--probe ADDRESS[/PREFIX]]...`: one search for cameras of both kinds,
// printed one line each, without a window.
struct FindCommand {
  std::chrono::seconds listen{3};  // 1 to 60
  std::optional<std::string> user;
  std::vector<onvif::Ipv4Range> probes;          // at most 16, each at most a /22
  std::chrono::milliseconds call_timeout{3000};  // of each SOAP call
  // The wait for each packet of a maker's camera's register transfer (the tool's 500 ms unless given); a
  // transfer is bounded by the larger of this and its 3 s.
  std::chrono::milliseconds register_packet_timeout{500};
};

// Nothing when the arguments hold no --find; throws EConvertError with the reason for a malformed form.
std::optional<FindCommand> ParseFindCommand(std::span<const char* const> arguments);

// Runs the search: the maker's cameras by their broadcast (to KALEIDAN_CAMERA_BROADCAST's address where set) and
// standard cameras by WS-Discovery, at once, for `listen`. With a user, each standard camera's details are read
// with the password of CAMERA_PASSWORD, else of the first line of `in` (never of the command line). Lines on
// `out`, sorted by kind and address; what went wrong on `err`. The password is never printed. Returns the
// exit status: 0, or 1 where no search could be made.
int RunFindCommand(const FindCommand& command, std::FILE* in, std::FILE* out, std::FILE* err);

// Camseeder's main: the exit status of --find, or nothing when the arguments ask for the window.
std::optional<int> RunCamseederCommandLine(int argc, char** argv);

}  // namespace kd

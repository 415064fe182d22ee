/*
 * Splits the probe's lines into a key and a value and gathers them in a ProbeReport, from a file
 * or from any other stream such as text read off a socket.
 */
#pragma once

// Reads what the process probe wrote (see process_probe.cc) for the tests that start it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace kd::testing {

struct ProbeReport {
  std::vector<std::string> arguments;
  std::string folder;
  std::vector<int> descriptors;
  std::string mark;
  std::string show;      // KALEIDAN_SHOW
  // Stays -1 when no "environment" line came, which an empty environment's 0 does not.
  int environment = -1;  // entries
  bool found = false;
};

inline ProbeReport ParseProbeReport(std::istream& in) {
  ProbeReport report;
  // Taken before the loop, which ends by putting the stream in a failed state: false for a file
  // that could not be opened, true for an empty one.
  report.found = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first blank splits, so "arg -a message" keeps "-a message" whole.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    if (key == "arg") report.arguments.push_back(value);
    if (key == "cwd") report.folder = value;
    if (key == "fd") report.descriptors.push_back(std::atoi(value.c_str()));
    if (key == "mark") report.mark = value;
    if (key == "show") report.show = value;
    if (key == "environment") report.environment = std::atoi(value.c_str());
  }
  return report;
}

inline ProbeReport ReadProbeReport(const std::filesystem::path& file) {
  std::ifstream in(file);
  return ParseProbeReport(in);
}

inline const char* ProbePath() { return KD_PROCESS_PROBE; }

}  // namespace kd::testing

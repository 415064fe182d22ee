#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kd {

// Starts `program` with no arguments at all (argv holds only the program path, no shell), the caller's
// environment with the "NAME=value" entries of `environment` set (replacing inherited ones of the same
// name), `working_folder` as its current folder and no descriptor above 2 inherited.
// Returns the new process's id, or nothing when it could not be started (with the errno in `error` when
// given). The caller reaps the child.
std::optional<pid_t> Spawn(const std::filesystem::path& program, const std::filesystem::path& working_folder,
                           const std::vector<std::string>& environment = {}, int* error = nullptr);

// Starts `program` with no arguments, an empty environment, "/" as its current folder and `channel` as its
// standard input and output; standard error stays the caller's and no descriptor above 2 is inherited. For a
// helper that serves this process over a socket. The same results as Spawn.
std::optional<pid_t> SpawnOnChannel(const std::filesystem::path& program, int channel, int* error = nullptr);

// The folder of the running program (/proc/self/exe): the suite is installed side by side in one folder, and
// each program finds there the programs and files it loads as part of itself, never where a setting or the
// registry points. Empty when the link cannot be read.
std::filesystem::path ProgramFolder();

// Runs argv[0] (a path, never looked up in PATH and never through a shell) with the given arguments and
// waits for it. Returns its exit status, or nothing when it could not be started or did not exit normally.
std::optional<int> RunAndWait(const std::vector<std::string>& argv);

}  // namespace kd

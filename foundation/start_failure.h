#pragma once

#include <string_view>

namespace kd {

// The exit status of a program that could not start, or whose start was refused: a service manager or a
// script sees it as failed.
inline constexpr int kStartFailed = 1;
// The exit status of a program that cannot start because its settings are missing or refused (EX_CONFIG): a service
// manager told not to restart on it waits for an administrator instead of starting it again and again.
inline constexpr int kStartUnconfigured = 78;

// One line on standard error, "PROGRAM: HEADING: TEXT" with the heading left out when empty. The texts may be
// a file's or a camera's words: their control characters are escaped, so the line stays one line.
void SayOnStandardError(std::string_view program, std::string_view heading, std::string_view text);

// "PROGRAM: cannot start: WHY" on standard error; returns kStartFailed.
int SayStartFailed(std::string_view program, std::string_view why);

}  // namespace kd

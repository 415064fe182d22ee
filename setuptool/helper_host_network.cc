/*
 * Carries network changes and pings to a helper process over a socket pair, one request line and
 * one answer line at a time. HelperHostNetwork and HelperPinger build the requests; NetHelper
 * starts the process when first asked, sends the line and reads the answer up to a deadline. An
 * empty result means that no helper answered, and the caller then does the work in this process,
 * while a refusal is an answer and is final. After a failure gone_ stays set, and later requests
 * go straight to that second way.
 */
#include "setuptool/helper_host_network.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <variant>

#include "platform/process/process.h"

namespace kd {

namespace {

using namespace std::chrono_literals;
using nethelper::Request;
using nethelper::Verb;

std::uint32_t NetworkOrder(const IP& host) {
  return htonl(static_cast<std::uint32_t>(host[1] & 0xFF) << 24 | static_cast<std::uint32_t>(host[2] & 0xFF) << 16 |
               static_cast<std::uint32_t>(host[3] & 0xFF) << 8 | static_cast<std::uint32_t>(host[4] & 0xFF));
}

// The time left until `deadline` in whole milliseconds, at least 0.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so that 0.3 ms left polls for 1 ms instead of returning at once. The cap of one
  // minute also keeps the cast within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

std::filesystem::path NetHelperPath() { return ProgramFolder() / "camseeder-net"; }

NetHelper::NetHelper(std::filesystem::path program, std::chrono::milliseconds patience)
    : program_(std::move(program)), patience_(patience) {}

NetHelper::~NetHelper() { Stop(""); }

bool NetHelper::Start() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Stop(std::string("no socket for ") + program_.string() + ": " + std::strerror(errno));
    return false;
  }
  // Each end gets an owner at once. `theirs` closes on return, so the end of the helper shows here
  // as end of input.
  channel_ = UniqueFd(pair[0]);
  const UniqueFd theirs(pair[1]);
  auto started = ProcessHandle::StartOnChannel(program_, theirs.get());
  if (const int* error = std::get_if<int>(&started)) {
    Stop(program_.string() + " not started (" + std::strerror(*error) + "): network changes are made without it");
    return false;
  }
  process_.emplace(std::move(std::get<ProcessHandle>(started)));
  return true;
}

std::optional<std::string> NetHelper::Ask(const Request& request, std::chrono::milliseconds wait) {
  // gone_ is tested first, so a helper that failed is not started a second time.
  if (gone_ || (!process_ && !Start())) return std::nullopt;
  // With a patience of 5000 ms and a ping's wait of 1000 ms, the answer has 6000 ms from here.
  const auto deadline = std::chrono::steady_clock::now() + patience_ + wait;
  // Anything to read now came unasked (or is the helper's end), and would pass for this request's answer.
  pollfd pending{channel_.get(), POLLIN, 0};
  // A timeout of 0 only looks. Hang-up and a failing poll are non-zero too, and end the helper
  // just as stray bytes do.
  if (::poll(&pending, 1, 0) != 0) {
    Stop(program_.filename().string() + " said something unasked or ended, and was ended");
    return std::nullopt;
  }
  const std::string line = nethelper::FormatRequest(request) + '\n';
  // A request is far smaller than the socket's buffer, and the helper has read every earlier one.
  const ssize_t sent = ::send(channel_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partly sent line counts as failure, since the rest of it would garble the next request.
  // MSG_NOSIGNAL makes a vanished reader an error here instead of a SIGPIPE that ends the program.
  if (sent != static_cast<ssize_t>(line.size())) {
    Stop(program_.filename().string() + " took no request and was ended");
    return std::nullopt;
  }
  std::optional<std::string> answer = ReadAnswer(deadline);
  if (!answer) Stop(program_.filename().string() + " gave no answer in time and was ended");
  return answer;
}

// Collects pieces until a newline arrives, since a stream socket may split a line anywhere.
// Nothing is returned on timeout, error, end of input or an answer of the wrong shape, and Ask
// then ends the helper.
std::optional<std::string> NetHelper::ReadAnswer(std::chrono::steady_clock::time_point deadline) {
  std::string answer;
  char buffer[nethelper::kMaxAnswer];
  for (;;) {
    pollfd entry{channel_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(channel_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = answer.find('\n');
    // One line answers one request: anything longer or after it is not the helper's.
    if (end == std::string::npos) {
      if (answer.size() >= nethelper::kMaxAnswer) return std::nullopt;
      continue;
    }
    // The newline must be the last byte: "abc\n" has end 3 and size 4 and passes, "abc\nd" has
    // size 5 and is dropped.
    if (end + 1 != answer.size()) return std::nullopt;
    answer.pop_back();
    return answer;
  }
}

void NetHelper::Stop(const std::string& why) {
  const bool failed = !why.empty();
  if (failed && !gone_) std::cerr << "Camseeder: " << why << std::endl;
  gone_ = gone_ || failed;
  // Closed before the wait below, because the end of its input is what tells the helper to finish.
  channel_ = UniqueFd();
  if (!process_) return;
  // A helper in good order ends at the end of its input; one that failed, or does not end in time, is killed.
  if (!failed) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    pollfd entry{process_->Descriptor(), POLLIN, 0};
    while (::poll(&entry, 1, MillisecondsUntil(deadline)) < 0 && errno == EINTR) {
    }
  }
  // The kill comes before Reap, which collects the exit status and would otherwise have a running
  // process to wait for.
  if (!process_->HasEnded()) process_->Signal(SIGKILL);
  process_->Reap();
  process_.reset();
}

std::optional<std::uint32_t> HelperHostNetwork::AddAddress(std::uint32_t adapter, std::uint32_t address,
                                                           std::uint32_t mask) {
  const std::optional<int> prefix = PrefixLength(mask);
  if (!prefix) return std::nullopt;
  const auto answer = helper_.Ask(
      {.verb = Verb::kAdd, .index = static_cast<int>(adapter), .address = address, .prefix_length = *prefix});
  // Only a missing answer leads to the direct way; a refusal by the helper is not tried again
  // here.
  if (!answer) return SystemHostNetwork::AddAddress(adapter, address, mask);
  if (*answer != nethelper::kDone) return std::nullopt;
  // The helper made the change, so the context is recorded here, under the same key that the next
  // listing uses.
  return ContextOf({adapter, address, *prefix});
}

bool HelperHostNetwork::DeleteAddress(std::uint32_t context) {
  // Contexts exist only in this object, so the helper is sent the interface, address and prefix
  // length behind the number.
  const std::optional<Instance> instance = InstanceOf(context);
  if (!instance) return false;
  const auto& [index, address, prefix] = *instance;
  const auto answer = helper_.Ask(
      {.verb = Verb::kDelete, .index = static_cast<int>(index), .address = address, .prefix_length = prefix});
  if (!answer) return SystemHostNetwork::DeleteAddress(context);
  return *answer == nethelper::kDone;
}

bool HelperHostNetwork::DeleteNeighbour(const NeighbourRow& row) {
  const auto answer =
      helper_.Ask({.verb = Verb::kForget, .index = static_cast<int>(row.index), .address = row.address});
  if (!answer) return SystemHostNetwork::DeleteNeighbour(row);
  return *answer == nethelper::kDone;
}

bool HelperHostNetwork::MayChangeNetwork() {
  const auto answer = helper_.Ask({.verb = Verb::kRights});
  if (!answer) return SystemHostNetwork::MayChangeNetwork();
  return *answer == nethelper::kYes;
}

bool HelperPinger::Ping(const IP& host, std::chrono::milliseconds timeout) {
  // The cut wait goes into the request and also extends Ask's deadline, so a slow echo is not
  // taken for a dead helper. The fallback below gets the caller's own timeout.
  const std::chrono::milliseconds wait = std::clamp(timeout, std::chrono::milliseconds(1), nethelper::kLongestPing);
  const auto answer = helper_.Ask({.verb = Verb::kPing, .address = NetworkOrder(host), .wait = wait}, wait);
  if (!answer) return own_.Ping(host, timeout);
  const std::string_view unavailable = nethelper::kUnavailable;
  // At least one character must follow the word and its separator. It is read as an error number,
  // so 13 there throws PingUnavailable(13); text that is no number leaves 0.
  if (answer->starts_with(unavailable) && answer->size() > unavailable.size() + 1) {
    int error = 0;
    const char* begin = answer->data() + unavailable.size() + 1;
    std::from_chars(begin, answer->data() + answer->size(), error);
    throw PingUnavailable(error);
  }
  // A refused address is one no echo can reach.
  return *answer == nethelper::kAnswered;
}

}  // namespace kd

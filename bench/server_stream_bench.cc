// The live stream's hot path: many clients on one camera against the cost of writing the same frames with
// plain blocking sends.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/server/tests/modes_fixture.h"

namespace kd {
namespace {

using namespace std::chrono_literals;

// Each pass of either benchmark sends for this much wall time. Both are registered with one
// iteration, so a run takes a little over ten seconds.
constexpr auto kProduction = 10s;
// 40 ms between pictures is 25 a second, about 250 in one run of kProduction.
constexpr auto kPictureEvery = 40ms;

// The clock covers the calling thread only, so both readings of a difference must come from the
// same thread. Time spent asleep or blocked adds nothing.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts the processor time of all the process's threads together: server, clients, drain and
// producer. BM_StreamClients subtracts the last three to find the first.
double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A ring of camsim pictures of 800 × 600.
std::vector<std::string> Ring() {
  // The pictures are encoded once, before any measuring starts, so a sending loop only picks one
  // by index and encoding is not charged to the figures.
  std::vector<std::string> ring;
  for (int i = 0; i < 8; ++i) ring.push_back(testing::ModesFixture::Jpeg(800, 600, i * 40, 1));
  return ring;
}

// Picture requests follow real time here, as in the program.
class Fixture : public testing::ModesFixture {
 public:
  Fixture() { serverClock_ = &RealClock::Instance(); }

 private:
  void TestBody() override {}
};

// One slot for each client thread. Only that thread writes it, and the totals are read after the
// join, so the fields need no lock.
struct ClientResult {
  long frames = 0;
  double cpu = 0;
  long bytes = 0;
};

// Clients connect and report ready, then this thread stores a picture every 40 ms while they count
// what arrives. The server runs in the same process, so its processor time cannot be read
// directly: it is what remains of the process's time after the clients', the producer's and the
// drain's own readings are taken off.
void BM_StreamClients(benchmark::State& state, int mode) {
  const int count = static_cast<int>(state.range(0));
  Fixture fixture;
  ServerLimits limits = Fixture::ShortLimits();
  // Both limits sit above the largest registered count, 100 clients, so they do not cap a run. A
  // larger Arg needs them raised too.
  limits.processors = 128;
  limits.per_address = 128;
  limits.write_stall = 5000ms;
  fixture.StartServer(mode, limits);
  const std::vector<std::string> ring = Ring();
  SSL_CTX* tls = mode == 1 ? fixture.ClientTls() : nullptr;  // made once, before the client threads
  // Each pass overwrites these, so the counters show the last pass rather than a mean over passes.
  double min_ratio = 1, avg_ratio = 0, server_ratio = 0, events_per_second = 0, server_cpu_per_byte = 0;
  for (auto _ : state) {
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<int> ready{0};
    // Sized before the threads start and never resized, so each thread's reference to its slot
    // stays valid.
    std::vector<ClientResult> results(static_cast<std::size_t>(count));
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i) {
      clients.emplace_back([&, i] {
        TestClient::Options options;
        options.tls = tls;
        options.timeout = 1000ms;
        TestClient client(fixture.Port(), options);
        if (mode == 1 && !client.Handshake()) return;
        client.Send(std::string("TCP ?mode=stream&cam=1&resolution=half&wait=0&login=u&pwd=") +
                    testing::ModesFixture::kPassword + "\r\n");
        // The reply line is taken off the socket before the client reports ready, so the loop
        // below starts reading at a frame.
        client.ReadLine();
        ++ready;
        ClientResult& result = results[static_cast<std::size_t>(i)];
        // The client's clock starts at its first frame seen while counting, which keeps the
        // connection, the TLS handshake and the wait for the other clients out of its figure.
        double start = 0;
        bool started = false;
        while (!stop.load()) {
          const std::optional<testing::ReadFrame> frame = testing::ReadOneFrame(client);
          if (!frame) {
            // No frame can mean the one-second timeout or a closed stream. Only a closed stream
            // ends the loop; after a timeout `stop` is looked at again.
            if (client.SawEnd()) break;
            continue;
          }
          if (!started && counting.load()) {
            started = true;
            start = ThreadCpu();
          }
          if (counting.load()) {
            ++result.frames;
            result.bytes += static_cast<long>(frame->picture.size() + frame->header.size() + 6);
          }
        }
        result.cpu = started ? ThreadCpu() - start : 0;
      });
    }
    while (ready.load() < count) std::this_thread::sleep_for(1ms);
    // The dispatcher's place: the message list is emptied, picture requests counted.
    std::atomic<long> requests{0};
    // A plain double is enough: the drain thread writes it once as it ends, and it is read only
    // after drain.join().
    double drain_cpu = 0;
    std::thread drain([&] {
      const double start = ThreadCpu();
      while (!stop.load()) {
        for (const Event& e : fixture.TakeEvents()) {
          if (e.GetName() == "kdm_inet_image" && counting.load()) ++requests;
        }
        fixture.prints_.clear();
        std::this_thread::sleep_for(5ms);
      }
      drain_cpu = ThreadCpu() - start;
    });
    long produced = 0;
    double producer_cpu = 0;
    const double process_start = ProcessCpu();
    const auto wall_start = std::chrono::steady_clock::now();
    {
      const double start = ThreadCpu();
      // Set before the first picture is stored, so that picture counts for the clients as it does
      // in `produced`.
      counting = true;
      auto next = std::chrono::steady_clock::now();
      for (int n = 0; std::chrono::steady_clock::now() - wall_start < kProduction; ++n) {
        fixture.StorePicture(1, 1, DateTime::Now(), ring[static_cast<std::size_t>(n) % ring.size()]);
        ++produced;
        // The deadline advances by a fixed step from the start, not from the end of the last
        // store, so a slow store does not shift the later pictures. When the deadline has already
        // passed, the sleep returns at once.
        next += kPictureEvery;
        std::this_thread::sleep_until(next);
      }
      // The last picture's delivery.
      std::this_thread::sleep_for(200ms);
      counting = false;
      producer_cpu = ThreadCpu() - start;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    // Read before `stop` is set, so closing down the clients is not charged to the server.
    const double process = ProcessCpu() - process_start;
    stop = true;
    for (auto& t : clients) t.join();
    drain.join();
    double client_cpu = 0;
    long bytes = 0;
    min_ratio = 1;
    avg_ratio = 0;
    for (const ClientResult& r : results) {
      // With 250 pictures produced, a client that received 245 has a ratio of 0.98.
      const double ratio = static_cast<double>(r.frames) / static_cast<double>(produced);
      min_ratio = std::min(min_ratio, ratio);
      avg_ratio += ratio / count;
      client_cpu += r.cpu;
      bytes += r.bytes;
    }
    // Work the server does inside StorePicture runs on this thread, so it falls under producer_cpu
    // and is not part of the result.
    const double server_cpu = process - client_cpu - producer_cpu - drain_cpu;
    server_ratio = server_cpu / wall;
    events_per_second = static_cast<double>(requests.load()) / wall;
    server_cpu_per_byte = bytes > 0 ? server_cpu / static_cast<double>(bytes) * 1e9 : 0;
  }
  state.counters["frames_avg"] = avg_ratio;
  state.counters["frames_min"] = min_ratio;
  state.counters["server_cpu/wall"] = server_ratio;
  state.counters["server_ns/byte"] = server_cpu_per_byte;
  state.counters["kdm_inet_image/s"] = events_per_second;
}

// The floor: one thread writes the same frames with blocking sends to 100 loopback sockets that one
// thread reads.
void BM_RawSend(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<std::string> ring = Ring();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, count);
  // The address was bound with port 0, so the system chose a port. getsockname writes it back into
  // `address`, which the connects below use.
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> readers, writers;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    readers.push_back(fd);
    // One thread can connect and then accept because the system completes a loopback connection in
    // the listener's queue before accept is called.
    writers.push_back(::accept(listener, nullptr, nullptr));
  }
  double ns_per_byte = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      std::vector<pollfd> fds;
      for (int fd : readers) fds.push_back({fd, POLLIN, 0});
      std::vector<char> buffer(65536);
      while (!stop.load()) {
        // The 100 ms timeout lets the thread notice `stop` when nothing arrives. Its reading keeps
        // the socket buffers from filling and blocking the sender.
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (const pollfd& p : fds) {
          if ((p.revents & POLLIN) != 0) (void)::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        }
      }
    });
    // Taken on the sending thread, so the reader's cost stays out of the figure.
    const double start = ThreadCpu();
    long bytes = 0;
    const auto wall_start = std::chrono::steady_clock::now();
    auto next = wall_start;
    for (int n = 0; std::chrono::steady_clock::now() - wall_start < kProduction; ++n) {
      const std::string& picture = ring[static_cast<std::size_t>(n) % ring.size()];
      std::string head = "TCP ?cam=1&day=1&hour=1&millisecond=1&minute=1&mode=stream&month=1&second=1&size=" +
                         std::to_string(picture.size()) + "&year=2024&zoom=1\r\n";
      const auto size = static_cast<std::uint32_t>(picture.size());
      // Appends the size as four bytes, highest first: 40000 is 0x9C40 and goes out as 00 00 9C
      // 40.
      for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((size >> shift) & 0xFF);
      for (int fd : writers) {
        bytes += ::send(fd, head.data(), head.size(), 0);
        bytes += ::send(fd, picture.data(), picture.size(), 0);
      }
      next += kPictureEvery;
      std::this_thread::sleep_until(next);
    }
    const double cpu = ThreadCpu() - start;
    stop = true;
    reader.join();
    ns_per_byte = cpu / static_cast<double>(bytes) * 1e9;
  }
  for (int fd : readers) ::close(fd);
  for (int fd : writers) ::close(fd);
  ::close(listener);
  state.counters["sender_ns/byte"] = ns_per_byte;
}

BENCHMARK(BM_RawSend)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
// The last argument is the mode passed to StartServer: 0 here, 1 for the TLS runs below.
BENCHMARK_CAPTURE(BM_StreamClients, plain, 0)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StreamClients, tls, 1)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kd

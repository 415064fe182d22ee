// What a login costs: one scrypt run is the baseline; finding and reading the account should add under a
// tenth of it, and 64 connection threads at once should keep min(4, cores) runs busy without needing
// more memory than four raw runs. A refusal takes as long for an unknown name as for any kind of stored
// text: the ratio of each kind's refusal time to an unknown name's should stay within 0.5 to 2.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/program_registry_key.h"
#include "client/users/hash.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "platform/root/system_root.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

// Resident memory in KiB: the current figure, or the peak since the last ResetPeak.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident memory above the figure at its start, in MiB.
class PeakAbove {
 public:
  PeakAbove() : idle_(StatusKiB("VmRSS:")) { ResetPeak(); }
  double MiB() const { return static_cast<double>(StatusKiB("VmHWM:") - idle_) / 1024.0; }

 private:
  long idle_;
};

void RawScrypt() {
  const ScryptCost cost = CurrentScryptCost();
  unsigned char key[32];
  const std::string salt(16, 's');
  EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), cost.n, cost.r,
                 cost.p, 128 * cost.r * (cost.n + 2 + cost.p), key, sizeof key);
  benchmark::DoNotOptimize(key);
}

// Runs `work` on `count` threads at once, `each` times per thread.
template <typename Work>
void AtOnce(int count, int each, Work work) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < each; ++j) work();
    });
  }
  for (std::thread& t : threads) t.join();
}

void BM_ScryptRaw(benchmark::State& state) {
  const int at_once = static_cast<int>(state.range(0));
  PeakAbove peak;
  for (auto _ : state) AtOnce(at_once, 1, RawScrypt);
  state.SetItemsProcessed(state.iterations() * at_once);
  state.counters["peak_MiB"] = peak.MiB();
}
BENCHMARK(BM_ScryptRaw)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// A store of `accounts` accounts, all holding one current-form text of "password".
class BenchStore {
 public:
  explicit BenchStore(int accounts)
      : root_(SystemRoot::Open(temp_ / "root")), users_(root_.Registry(), GetProgramRegistryKey() + "Kaleidan") {
    const std::string text = MakePasswordText("password");
    for (int i = 0; i < accounts; ++i) users_.SaveUser(AuthInfo("user" + std::to_string(i), text, 2), true);
  }
  bool Login(int account) { return Login("user" + std::to_string(account), "password"); }
  bool Login(const std::string& name, const std::string& password) {
    AuthInfo credentials(name, password);
    return users_.Authenticate(credentials, false);
  }
  void Put(const std::string& name, const std::string& text) { users_.SaveUser(AuthInfo(name, text, 2), true); }

 private:
  TempFolder temp_;
  SystemRoot root_;
  KDUsers users_;
};

void BM_Authenticate(benchmark::State& state) {
  const int accounts = static_cast<int>(state.range(0));
  BenchStore store(accounts);
  int next = 0;
  for (auto _ : state) {
    if (!store.Login(next)) state.SkipWithError("refused");
    next = (next + 1) % accounts;
  }
}
BENCHMARK(BM_Authenticate)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_AuthenticateConcurrent(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  BenchStore store(10);
  std::atomic<int> refused{0};
  PeakAbove peak;
  for (auto _ : state) {
    std::atomic<int> next{0};
    AtOnce(threads, 1, [&] {
      if (!store.Login(next++ % 10)) ++refused;
    });
  }
  if (refused > 0) state.SkipWithError("refused");
  state.SetItemsProcessed(state.iterations() * threads);
  state.counters["peak_MiB"] = peak.MiB();
  state.counters["most_at_once"] = MaxConcurrentScryptForTesting();
}
BENCHMARK(BM_AuthenticateConcurrent)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stored texts whose refusal is timed against an unknown name's, by kind.
std::string StoredText(int kind) {
  const std::string tail = "$" + std::string(32, 'a') + "$" + std::string(64, 'b');
  switch (kind) {
    case 0:
      return MakePasswordText("password");
    case 1:
      return Hash().Digest("password");
    case 2:
      return "$scrypt$1024$1$1" + tail;  // weaker than the current cost
    case 3:
      return "$scrypt$16384$8$1$zz";  // malformed
    case 4:
      return "";
    default:
      return "$scrypt$1048576$2$4" + tail;  // far above the production cost
  }
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One wrong login of the kind and one of an unknown name per iteration; "ratio" is the kind's total time
// over the unknown name's.
void BM_RefusalTimeAgainstAnUnknownName(benchmark::State& state) {
  BenchStore store(0);
  store.Put("known", StoredText(static_cast<int>(state.range(0))));
  double known = 0;
  double unknown = 0;
  for (auto _ : state) {
    known += Seconds([&] { benchmark::DoNotOptimize(store.Login("known", "wrong")); });
    unknown += Seconds([&] { benchmark::DoNotOptimize(store.Login("nobody", "wrong")); });
  }
  state.counters["ratio"] = unknown > 0 ? known / unknown : 0;
  state.counters["refusal_ms"] = 1000 * known / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefusalTimeAgainstAnUnknownName)
    ->ArgName("kind")  // 0 current, 1 old digest, 2 weaker, 3 malformed, 4 empty, 5 far too costly
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace
}  // namespace kd

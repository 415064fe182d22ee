// Connections per second through the real server's whole refusal path (acquire a processor, TLS, first
// line, user store check, answer, release) against a bare Asio acceptor doing the same socket work.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <thread>

#include "client/server/server.h"
#include "client/server/tests/server_fixture.h"
#include "client/server/tests/test_client.h"

namespace kd {
namespace {

namespace asio = boost::asio;

// The fixture is a GoogleTest class whose test body is pure virtual; the empty override lets a
// benchmark create it as a plain object.
class BenchFixture : public ServerFixture {
  void TestBody() override {}
};

// Accepts, handshakes, reads one line and answers one line per connection, on one thread.
class BareServer {
 public:
  // Port 0 lets the system pick a free port, which Port() then reports. The acceptor needs io_ and
  // the thread needs every other member, so the declaration order below matters.
  explicit BareServer(asio::ssl::context* tls) : tls_(tls), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  // The flag is set before the connection is made: Serve() is blocked in accept, and the wake-up
  // client makes it return and see the flag. Without that client the join would wait forever.
  ~BareServer() {
    stop_ = true;
    TestClient wake(Port());
    thread_.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Serves one connection at a time. After an error the remaining steps are skipped through ec,
  // and the socket is closed in either case.
  void Serve() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      // The connection that woke the accept may be the destructor's own, so the flag is tested
      // again before anything is read.
      if (stop_) return;
      boost::system::error_code ec;
      asio::streambuf buffer;
      if (tls_ != nullptr) {
        asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, *tls_);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) asio::read_until(stream, buffer, '\n', ec);
        if (!ec) asio::write(stream, asio::buffer(std::string("TCP ?mode=auth&regime=4\r\n")), ec);
        if (!ec) SSL_shutdown(stream.native_handle());
      } else {
        asio::read_until(socket, buffer, '\n', ec);
        if (!ec) asio::write(socket, asio::buffer(std::string("TCP ?mode=auth&regime=4\r\n")), ec);
      }
      socket.close(ec);
    }
  }

  asio::ssl::context* tls_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One timed round trip, the same for both servers, so their rates can be compared. A null tls
// means a plain connection.
void OneConnection(benchmark::State& state, std::uint16_t port, SSL_CTX* tls) {
  TestClient::Options options;
  options.tls = tls;
  TestClient client(port, options);
  if (tls != nullptr && !client.Handshake()) state.SkipWithError("handshake failed");
  client.Send("TCP ?mode=test_server\r\n");
  if (client.ReadLine() != "TCP ?mode=auth&regime=4") state.SkipWithError("unexpected answer");
}

// Mode 1 is TLS, 0 is plain. The context is declared before the server, so it outlives the thread
// that uses it.
void BM_BareAccept(benchmark::State& state, int mode) {
  BenchFixture fixture;
  const bool tls = mode == 1;
  asio::ssl::context context(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  // Set before the key is loaded, because loading an encrypted key asks for its password.
  context.set_password_callback([](std::size_t, auto) { return std::string(ServerFixture::kKeyPassword); });
  context.use_certificate_file(fixture.CertFolder() + "/cert.pem", asio::ssl::context::pem);
  context.use_private_key_file(fixture.CertFolder() + "/key.pem", asio::ssl::context::pem);
  BareServer server(tls ? &context : nullptr);
  for (auto _ : state) OneConnection(state, server.Port(), tls ? fixture.ClientTls() : nullptr);
  // kIsRate divides the count by the elapsed time, here the wall time chosen by UseRealTime.
  state.counters["connections/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ServerRefusal(benchmark::State& state, int mode) {
  BenchFixture fixture;
  fixture.StartServer(mode, ServerLimits{});
  for (auto _ : state) OneConnection(state, fixture.Port(), mode == 1 ? fixture.ClientTls() : nullptr);
  state.counters["connections/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Wall time is used since the server works on other threads, whose CPU time the benchmark thread's
// clock does not include.
BENCHMARK_CAPTURE(BM_BareAccept, plain, 0)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareAccept, tls, 1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServerRefusal, plain, 0)->UseRealTime();
BENCHMARK_CAPTURE(BM_ServerRefusal, tls, 1)->UseRealTime();

}  // namespace
}  // namespace kd

/*
 * Accepts connections on one port, plain or TLS, and serves the line protocol and the web pages on
 * them. One worker at a time leads: it runs acceptIo_, takes a connection, has Admit find it a
 * processor, passes the lead on and serves the connection to its end. connectionLock_ guards the
 * pool, the worker lists and the counts per address, account and session, while held_ and the wake
 * flags are the leader's and go without a lock. Stopping wakes the workers and waits for them
 * before the acceptors are dropped.
 */
#include "client/server/server.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "client/server/connection.h"
#include "client/server/http.h"
#include "client/server/server_process_real.h"
#include "client/server/sp_stream.h"
#include "client/server/web_clip.h"
#include "client/server/web_input.h"
#include "client/server/web_interface.h"
#include "client/server/web_texts.h"
#include "client/users/login_guard.h"
#include "client/users/login_refusal_log.h"
#include "foundation/conversions.h"
#include "foundation/event.h"
#include "foundation/fatal_exit.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/percent_decoding.h"
#include "platform/fd/open_beneath.h"
#include "platform/process/thread_priority.h"
#include "settings/kd_setup.h"
#include "settings/setup2.h"

namespace kd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using boost::system::error_code;

namespace {

// Raised by Serve and lowered again by EndConnection.
const STATISTIC_COMMON kOpenConnections = static_cast<STATISTIC_COMMON>(0);
// How long a kept web connection waits for its next request.
constexpr std::chrono::seconds kKeepAlive{5};
// The header fields a request may hold once at most.
constexpr std::array<std::string_view, 5> kSingleFields = {"Cookie", "Sec-Fetch-Site", "Origin", "Host",
                                                           WebInterface::kSecretHeader};

// toupper takes values of unsigned char (or EOF), so the lambda converts each byte first; a byte
// above 127 from a peer could otherwise arrive as a negative number.
std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Linux takes at most 15 characters and a closing NUL; a longer name would be refused whole, so it
// is cut.
void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

std::uint16_t ReadPort(KDSetup& setup, SERVER_PROPERTY key, const char* name) {
  const std::string text = setup.GetServer(key);
  const int port = StrToTruncatedInt(text);
  // Checked before the narrowing below, where 70000 would become port 4464. Port 0 is refused as
  // well, so a setting cannot ask for a port of the system's choice.
  if (port < 1 || port > 65535) throw EIdException(std::string("port ") + name + " out of range: " + text);
  return static_cast<std::uint16_t>(port);
}

// A port in use, or a passing want of descriptors or memory, may serve later; anything else lies in the
// settings (a port below 1024 without the right, an address this machine lacks, no address at all).
bool MayListenLater(const error_code& ec) {
  // The values below are errno numbers, which have this meaning in the system category alone.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EADDRINUSE:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// The addresses a server binds itself: the IPv4 wildcard brings the IPv6 one, so that no other account can
// listen on the port's IPv6 half and receive the logins of viewers who come over IPv6.
std::vector<std::string> ListenAddresses(const std::string& address) {
  if (address == "0.0.0.0") return {address, "::"};
  return {address};
}

// The IPv6 wildcard on a machine without IPv6.
bool IsFamilyMissing(const error_code& ec) {
  return ec.category() == boost::system::system_category() &&
         (ec.value() == EAFNOSUPPORT || ec.value() == EADDRNOTAVAIL || ec.value() == EPROTONOSUPPORT);
}

std::string OpenSslReason() {
  // Takes the oldest error of this thread's queue, the first thing that went wrong. The rest is
  // cleared so that a later failure does not report it as its own.
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

}  // namespace

// ---- the pool ----

ServerConnection::ServerConnection(std::vector<std::unique_ptr<ServerProcess>> processors)
    : processors_(std::move(processors)) {
  // free_ and busy_ hold plain pointers; processors_ keeps the ownership for the life of the pool.
  for (const auto& processor : processors_) free_.push_back(processor.get());
}

// Like the other calls on the pool while the server runs, this expects connectionLock_ to be held,
// and a connection without a processor. Rearm runs under that lock too, so a Stop meant for this
// connection cannot come before it.
ServerProcess& ServerConnection::Acquire(Connection* connection) {
  if (closed_ || free_.empty()) throw EKDException("not free process", 0);
  ServerProcess* processor = free_.back();
  free_.pop_back();
  busy_.emplace(connection, processor);
  processor->Rearm();
  return *processor;
}

void ServerConnection::Release(Connection* connection) {
  const auto it = busy_.find(connection);
  // A connection that Admit turned away has no entry, and neither has one released before.
  if (it == busy_.end()) return;
  free_.push_back(it->second);
  busy_.erase(it);
}

ServerProcess* ServerConnection::Find(Connection* connection) const {
  const auto it = busy_.find(connection);
  return it == busy_.end() ? nullptr : it->second;
}

// Asks a connection to end, from whatever thread holds the lock. The processor stays in busy_
// until the connection's own thread gets to EndConnection and releases it.
void ServerConnection::Disconnect(Connection* connection) {
  if (ServerProcess* processor = Find(connection)) processor->Stop();
  connection->PostClose();
}

void ServerConnection::DisconnectAll() {
  // Disconnect does not change busy_, so the loop's iterators stay valid.
  for (const auto& [connection, processor] : busy_) Disconnect(connection);
}

bool Server::PrintLimiter::Allow() {
  const std::lock_guard lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  // A default time point stands for nothing printed yet. A refused call leaves last_ alone, so a
  // steady flood still gets a line through each second: after one at 10.0 s, a call at 10.4 s is
  // dropped and one at 11.0 s passes.
  if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < std::chrono::seconds(1)) return false;
  last_ = now;
  return true;
}

// ---- the server ----

namespace {

// Processors beyond the pool's bound: they carry new connections while the connections closed for them end.
int Headroom(int processors) { return std::max(1, processors / 8); }

std::vector<std::unique_ptr<ServerProcess>> MakeProcessors(const ServerServices& services, LoginGuard& guard) {
  std::vector<std::unique_ptr<ServerProcess>> processors;
  // A limit of 64 builds 72 processors: 64 and a headroom of 64 / 8. With a limit below 8 the
  // headroom is still one.
  for (int i = 0; i < services.limits.processors + Headroom(services.limits.processors); ++i) {
    processors.push_back(std::make_unique<ServerProcessReal>(services, guard));
  }
  return processors;
}

// How many processors connections before their login may hold: a quarter stays for those that logged in.
std::size_t NotLoggedInShare(int processors) {
  // With 64 processors the share is 48. Below 4 processors the quarter rounds down to nothing, so
  // the share is the whole pool.
  return static_cast<std::size_t>(std::max(1, processors - processors / 4));
}

// A web request for a live picture or video stream, which holds its connection while it lasts.
bool IsLiveStream(std::string_view document) {
  // "/api/live/3.mp4" counts as a stream and "/api/live/3.jpg" does not. ServeHttp puts the result
  // into the Holding, where it is measured against streams_per_account.
  return document.starts_with("/api/live/") && (document.ends_with(".mjpeg") || document.ends_with(".mp4"));
}

std::string Quoted(const std::string& text) { return "\"" + CutWithEllipsis(text, 64) + "\""; }

// The socket of a held connection, served after all, and its peer in `peer`; nothing when its peer has gone.
std::optional<asio::ip::tcp::socket> TakenBackSocket(asio::io_context& io, UniqueFd held, const std::string& address,
                                                     asio::ip::tcp::endpoint& peer) {
  error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec) return std::nullopt;
  asio::ip::tcp::socket socket(io);
  // assign wants the protocol the descriptor was opened with; the family of the peer's address
  // tells it.
  socket.assign(parsed.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), held.get(), ec);
  if (ec) return std::nullopt;
  // Given up only after assign has succeeded, when the socket object owns the descriptor. On the
  // returns above, `held` still closes it; with two owners the same number would be closed twice,
  // the second time perhaps as somebody else's descriptor.
  held.release();
  peer = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return socket;
}

// Fills in the tables the caller left out and keeps those it passed, so servers given the same
// tables share their sessions, login blocks and clip slots. The clock must be set, as it is
// dereferenced for the tables made here.
ServerServices WithSharedTables(ServerServices services) {
  if (!services.pictureRequests) services.pictureRequests = std::make_shared<PictureRequestTable>();
  if (!services.loginGuard) services.loginGuard = std::make_shared<LoginGuard>(*services.clock);
  if (!services.webSessions) services.webSessions = std::make_shared<WebSessions>(*services.clock);
  if (!services.webTexts) services.webTexts = std::make_shared<WebTexts>(services.language_file);
  if (!services.clipSlots) services.clipSlots = std::make_shared<WebClipSlots>();
  if (!services.refusalLog) services.refusalLog = std::make_shared<LoginRefusalLog>(services.log, *services.clock);
  return services;
}

}  // namespace

// Reads the settings but opens no port and loads no certificate; that waits for SetActive. The
// initializers of the pool, the document root and the held set read services_, so services_ has to
// stay declared before them. A port out of range makes the constructor throw.
Server::Server(int mode, ServerServices services)
    : mode_(mode),
      services_(WithSharedTables(std::move(services))),
      documentRoot_(services_.app_folder / "web"),
      pool_(MakeProcessors(services_, *services_.loginGuard)),
      held_(static_cast<std::size_t>(std::max(1, services_.limits.processors))) {
  ServerProcessReal::Operations();
  if (mode_ == 0) {
    port_ = ReadPort(*services_.setup, spHTTP_PORT, "http_port");
  } else {
    const fs::path folder = services_.app_folder / "cert";
    rootCert_ = folder / services_.setup->GetServer(spSSL_ROOT_CERT_FILE);
    cert_ = folder / services_.setup->GetServer(spSSL_CERT_FILE);
    key_ = folder / services_.setup->GetServer(spSSL_KEY_FILE);
    keyPassword_ = services_.setup->GetServer(spSSL_PWD);
    port_ = ReadPort(*services_.setup, spSSL_PORT, "ssl_port");
  }
  // Sockets are lent by port number, so this has to follow the reading of port_.
  if (services_.handed != nullptr) handed_ = services_.handed->Lend(port_);
  {
    LiveVideoSender::Services sending;
    sending.feeds = services_.codedLive.get();
    sending.sessions = services_.webSessions.get();
    sending.users = services_.users;
    sending.setup = services_.setup;
    sending.write_stall = services_.limits.write_stall;
    sending.say = [this](const std::string& text) {
      Print(text);
      if (services_.log != nullptr) services_.log->Write(text);
    };
    // A negative limit would turn into a huge number in the cast to size_t, so it is taken as 0.
    videoSender_ = std::make_unique<LiveVideoSender>(
        "srv" + std::to_string(mode_) + "-video", static_cast<std::size_t>(std::max(0, services_.limits.video_streams)),
        std::move(sending));
  }
}

Server::~Server() {
  // The workers use this object's members and have to end first. On a server that is inactive
  // already, the call still stops the video sender.
  SetActive(false);
  // Its streams' holdings go back under connectionLock_: before the rest of the server goes.
  videoSender_.reset();
}

void Server::ListenOnForTesting(std::string address, std::uint16_t port) {
  address_ = std::move(address);
  port_ = port;
}

bool Server::IsActive() const {
  const std::lock_guard lock(connectionLock_);
  return active_;
}

int Server::GetPort() const {
  const std::lock_guard lock(connectionLock_);
  // While the leader waits for a port in use, listeningPort_ is 0 and the configured port is
  // reported. After a stop listeningPort_ keeps its old value, hence the look at active_.
  return active_ && listeningPort_ != 0 ? listeningPort_ : port_;
}

void Server::Print(const std::string& text) { services_.messages->Print(text); }

void Server::Log(const std::string& text) {
  if (services_.log == nullptr) return;
  // A line reads "[Server] http_port 8080: listening", with the configured port rather than the
  // one the system may have chosen.
  services_.log->Write("[Server] " + std::string(mode_ == 0 ? "http_port " : "ssl_port ") + std::to_string(port_) +
                       ": " + text);
}

void Server::SetupSsl() {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  const std::string password = keyPassword_;
  // Set before the key is loaded, since OpenSSL asks for the password while it reads an encrypted
  // key file. The lambda has its own copy of the text.
  context->set_password_callback([password](std::size_t, asio::ssl::context::password_purpose) { return password; });
  // Errors left in the queue by earlier work on this thread would otherwise be reported as the
  // reason for a failure below.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_file(native, cert_.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw EIdException("cannot use certificate " + cert_.string() + ": " + OpenSslReason());
  }
  {
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(rootCert_.c_str(), "r"), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> root(
        file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    // add1 takes a reference of its own, so `root` may free its one at the end of the block. A
    // missing or unreadable file leaves `root` null and ends in the same error.
    if (!root || SSL_CTX_add1_chain_cert(native, root.get()) != 1) {
      throw EIdException("cannot use root certificate " + rootCert_.string() + ": " + OpenSslReason());
    }
  }
  // The key comes after the certificate because the check compares the two: a valid key that
  // belongs to another certificate is refused here and not at the first handshake.
  if (SSL_CTX_use_PrivateKey_file(native, key_.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(native) != 1) {
    throw EIdException("cannot use key " + key_.string() + ": " + OpenSslReason());
  }
  // Stored only when everything has loaded; a failure above leaves ssl_ as it was.
  ssl_ = std::move(context);
}

void Server::SetActive(bool active) {
  if (!active) {
    // The handed streams end first, outside connectionLock_, which their ends take; a stream handed over later
    // ends at once.
    if (videoSender_) videoSender_->Stop();
    {
      const std::lock_guard lock(connectionLock_);
      if (!active_) return;
      active_ = false;
      pool_.Close();
      pool_.DisconnectAll();
      // A woken worker finds active_ false and leaves its loop. The flag has to be cleared as well
      // as the condition signalled, because the wait looks at `parked`.
      for (Worker* worker : parked_) {
        worker->parked = false;
        worker->wake.notify_one();
      }
      parked_.clear();
    }
    // Outside the lock: the workers need it to finish, and WaitForWorkers takes it itself.
    StopAccepting();
    return;
  }
  if (IsActive()) return;
  // Throws on bad certificate files before a socket is open or a thread started, so the server
  // just stays inactive.
  if (mode_ == 1) SetupSsl();
  if (videoSender_) videoSender_->Open();
  StartAccepting();
}

// Each step runs only if those before it went well, so the first error is the one returned. On
// failure the acceptor is closed again, which lets a later try open it anew. Listening is left to
// the caller.
error_code Server::Bind(asio::ip::tcp::acceptor& acceptor, const std::string& address, std::uint16_t port) const {
  error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  // The IPv6 socket leaves IPv4 to its own socket, so the two hold the port's two halves.
  if (!ec && endpoint.protocol() == asio::ip::tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// Opens all addresses or none: if the second fails, the first is closed too, so that the next try
// starts from closed acceptors. With port 0 the first bind might get 40123 from the system, and
// the IPv6 wildcard is then bound to 40123 as well.
error_code Server::Listen(Acceptors& acceptors) {
  ++listenTries_;
  const std::vector<std::string> addresses = ListenAddresses(address_);
  std::uint16_t port = port_;
  for (std::size_t i = 0; i < addresses.size() && i < acceptors.size(); ++i) {
    asio::ip::tcp::acceptor& socket = acceptors[i]->socket;
    error_code ec = Bind(socket, addresses[i], port);
    if (!ec) socket.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) port = socket.local_endpoint(ec).port();  // a port the system chose: the same for each address
    if (!ec) continue;
    error_code ignored;
    // A machine without IPv6 serves IPv4 alone; its IPv6 acceptor stays closed.
    if (i > 0 && IsFamilyMissing(ec)) {
      socket.close(ignored);
      continue;
    }
    for (auto& acceptor : acceptors) acceptor->socket.close(ignored);
    return ec;
  }
  return {};
}

void Server::ProbePort() {
  // A handed socket's port is this server's already.
  if (handed_) return;
  // Binds without listening, and the probe closes when it goes out of scope. This brings out a
  // wrong address or a missing right before the server is switched on.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  // A port in use now is waited for once the server is switched on.
  const error_code ec = Bind(probe, ListenAddresses(address_).front(), port_);
  if (ec && !MayListenLater(ec)) throw EIdException("cannot bind port " + std::to_string(port_) + ": " + ec.message());
}

error_code Server::ServeHanded(Acceptors& acceptors) const {
  const std::vector<HandedSockets::Loan::Socket>& sockets = handed_.Sockets();
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // A copy of its own: closing the acceptor leaves the handed socket open, and the port this process's.
    UniqueFd copy(::fcntl(sockets[i].fd, F_DUPFD_CLOEXEC, 0));
    error_code ec;
    if (copy.get() < 0) ec = error_code(errno, boost::system::system_category());
    if (!ec) {
      acceptors[i]->socket.assign(sockets[i].family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), copy.get(),
                                  ec);
    }
    // assign has taken the copy over, so the UniqueFd must not close it. After a failed assign it
    // still does.
    if (!ec) copy.release();
    if (ec) {
      error_code ignored;
      for (std::size_t k = 0; k < i; ++k) acceptors[k]->socket.close(ignored);
      return ec;
    }
  }
  return {};
}

error_code Server::Open(Acceptors& acceptors) {
  error_code ec = handed_ ? ServeHanded(acceptors) : Listen(acceptors);
  // The leader takes a connection that waits with one accept that never blocks, and waits only where none does.
  for (std::size_t i = 0; i < acceptors.size() && !ec; ++i) {
    // An acceptor left closed for want of IPv6 is passed over; setting an option on it would fail
    // and take the IPv4 one down with it.
    if (acceptors[i]->socket.is_open()) acceptors[i]->socket.non_blocking(true, ec);
  }
  if (ec) {
    error_code ignored;
    for (auto& acceptor : acceptors) acceptor->socket.close(ignored);
  }
  return ec;
}

void Server::StartAccepting() {
  Acceptors acceptors;
  const std::size_t count = handed_ ? handed_.Sockets().size() : ListenAddresses(address_).size();
  for (std::size_t i = 0; i < count; ++i) acceptors.push_back(std::make_unique<Acceptor>(acceptIo_));
  // From here on the handed sockets' connections are this server's, not refused.
  handed_.SetServing(true);
  const error_code ec = Open(acceptors);
  // An error that waiting cannot cure is thrown, and the local acceptors go with it. For a passing
  // one the closed acceptors are kept, and AcceptOne sees from the first of them that it has to
  // wait for the port.
  if (ec && !MayListenLater(ec)) {
    handed_.SetServing(false);
    throw EIdException("cannot listen on port " + std::to_string(port_) + ": " + ec.message());
  }
  // A port in use (an outgoing connection may hold it for a moment) is the leader's to wait for.
  if (ec) {
    std::string line = "cannot listen (" + ec.message() + "), tried again every " +
                       std::to_string(services_.limits.listen_retry.count()) + " ms";
    if (ec == boost::system::errc::address_in_use) {
      line += ": another program holds this port, and viewers who reach it meanwhile talk to that program";
    }
    Log(line);
  } else if (handed_) {
    Log(handed_.Sockets().size() == 1
            ? "serves on the socket the service manager handed over"
            : "serves on the " + std::to_string(handed_.Sockets().size()) + " sockets the service manager handed over");
  } else if (acceptors.size() > 1 && !acceptors.back()->socket.is_open()) {
    Log("serves IPv4 only: this machine has no IPv6");
  }
  closing_ = false;
  // WorkerLoop takes this lock before it looks at active_ or leader_, so the new leader cannot run
  // until the acceptors, the pool and the flag are all set.
  const std::lock_guard lock(connectionLock_);
  listeningPort_ = ec ? 0 : acceptors.front()->socket.local_endpoint().port();
  acceptors_ = std::move(acceptors);
  pool_.Open();
  active_ = true;
  StartLeader();
}

void Server::StopAccepting() {
  // Wakes the leader: its wait for a connection, or for the port, ends as aborted.
  asio::post(acceptIo_, [this] {
    // Runs on the thread that runs acceptIo_, because the leader uses the acceptors, the timers
    // and closing_ without a lock.
    closing_ = true;
    error_code ignored;
    for (auto& acceptor : acceptors_) acceptor->socket.close(ignored);
    retry_.cancel();
    heldTimer_.cancel();
  });
  WaitForWorkers();
  // No thread runs the context any more: what the leader left (at least the close, and the ends of the waits it
  // queued) runs here.
  acceptIo_.restart();
  acceptIo_.poll();
  acceptors_.clear();
  held_.CloseAll();
  // Connections that reach the handed sockets from now on are refused while refusing is on.
  handed_.SetServing(false);
}

// Expects connectionLock_ to be held. workers_ is a list, so the reference given to the thread
// stays valid while other workers come and go.
void Server::StartLeader() {
  Worker& worker = workers_.emplace_back();
  // The number wraps at 1000, which keeps a name such as "srv0-conn999" within the 15 characters a
  // thread name may have.
  worker.name = "srv" + std::to_string(mode_) + "-conn" + std::to_string(++threadNumber_ % 1000);
  // Set before the thread starts, so that it finds itself the leader and does not park.
  leader_ = &worker;
  worker.thread = std::thread([this, &worker] { WorkerLoop(worker); });
}

// Called with the lock held. A parked worker is returned for the caller to notify once it has let
// go of the lock, as the worker could not go on before that; nullptr means that a new thread was
// started and needs no wake-up.
Server::Worker* Server::HandOverLead() {
  if (parked_.empty()) {
    StartLeader();
    return nullptr;
  }
  Worker* next = parked_.back();
  parked_.pop_back();
  next->parked = false;
  leader_ = next;
  return next;
}

// Returns nothing when the server stops, when an accept fails, or when a freed place should go to
// a held connection. WorkerLoop then goes round again and looks at active_ and the held set
// afresh.
std::optional<asio::ip::tcp::socket> Server::AcceptOne(asio::io_context& io, asio::ip::tcp::endpoint& peer) {
  if (!acceptors_.front()->socket.is_open() && !AwaitPort()) return std::nullopt;
  for (;;) {
    // A connection that waits on any acceptor is taken at once. Only the leader runs acceptIo_, and every acceptor
    // has a wait queued while it does, so each new connection's wake-up reaches a wait; a wait queued by an
    // earlier leader stays, and ends in a later one's run.
    error_code failed;
    for (auto& acceptor : acceptors_) {
      if (!acceptor->socket.is_open()) continue;  // an IPv6 acceptor on a machine without IPv6, or the stop's
      asio::ip::tcp::socket socket(io);
      error_code ec;
      acceptor->socket.accept(socket, peer, ec);
      if (!ec) return socket;
      // These two say only that no connection waits on this acceptor; other errors are remembered
      // while the remaining acceptors still get their turn.
      if (ec != asio::error::would_block && ec != asio::error::try_again) failed = ec;
    }
    // Closed (the stop), or a want of descriptors: the caller's loop decides.
    if (failed || closing_) return std::nullopt;
    for (auto& acceptor : acceptors_) {
      if (acceptor->waiting || !acceptor->socket.is_open()) continue;
      // Keeps a second wait from being queued while one from an earlier pass, or an earlier
      // leader, is still pending. The handler clears it.
      acceptor->waiting = true;
      acceptor->socket.async_wait(asio::ip::tcp::acceptor::wait_read,
                                  [this, waited = acceptor.get()](const error_code&) {
                                    waited->waiting = false;
                                    woken_ = true;
                                  });
    }
    WatchHeld();
    // Handlers run only inside the call below, on this same thread, so no wake-up can be lost
    // between the reset and the wait.
    woken_ = false;
    RunAcceptIoUntil(woken_);
    // A place freed: the caller gives it to a held connection before any newcomer is taken.
    if (std::exchange(placeFreed_, false) && !held_.Empty()) return std::nullopt;
  }
}

// Closes what is due and sets one timer for the earliest deadline left. If that connection is
// taken out meanwhile, the timer merely wakes the leader early, and the next pass sets it for the
// new front.
void Server::WatchHeld() {
  held_.CloseDue(std::chrono::steady_clock::now());
  const std::optional<HeldConnections::Time> next = held_.NextDeadline();
  if (!next || heldWatched_) return;
  heldWatched_ = true;
  heldTimer_.expires_at(*next);
  heldTimer_.async_wait([this](const error_code&) {
    heldWatched_ = false;
    woken_ = true;
  });
}

void Server::Hold(Connection& connection) {
  held_.CloseDue(std::chrono::steady_clock::now());
  // ReleaseSocket hands the descriptor over, so the Connection can be destroyed without closing
  // it. The login deadline goes along, and time spent held counts towards it.
  held_.Hold(UniqueFd(connection.ReleaseSocket()), connection.LoginDeadline(), connection.PeerAddress());
}

// Both bounds must leave a place: the pool as a whole and the share for connections without a
// login. With 64 processors, a 49th stranger has no room even if the pool is half empty.
bool Server::HasRoom() const {
  return Settled() < static_cast<std::size_t>(services_.limits.processors) &&
         strangers_.Size() < NotLoggedInShare(services_.limits.processors);
}

std::optional<HeldConnections::Entry> Server::TakeHeld() {
  // Looked at before anything is taken out, since a connection taken without room would have to
  // displace a stranger in Admit. Called by the leader with connectionLock_ held, as HasRoom reads
  // counts that other workers change.
  if (held_.Empty() || !HasRoom()) return std::nullopt;
  held_.CloseDue(std::chrono::steady_clock::now());
  if (held_.Empty()) return std::nullopt;
  // ForPlace answers with an index into the addresses passed to it, and Take counts in that same
  // order; nothing may change held_ between the two.
  return held_.Take(strangers_.ForPlace(held_.Addresses()));
}

// Called by workers that are not the leader, so it posts the flags to acceptIo_ instead of setting
// them. post never runs the handler within the call, which matters to ActFor, as it calls this
// under connectionLock_.
void Server::PlaceFreed() {
  asio::post(acceptIo_, [this] {
    placeFreed_ = true;
    woken_ = true;
  });
}

bool Server::AwaitPort() {
  while (!closing_) {
    retry_.expires_after(services_.limits.listen_retry);
    bool done = false;
    error_code result;
    // The handler writes to locals by reference. That holds because RunAcceptIoUntil returns only
    // after `done` is set, so the handler has run before they go out of scope.
    retry_.async_wait([&](const error_code& ec) {
      done = true;
      result = ec;
    });
    RunAcceptIoUntil(done);
    // An error here means that the stop cancelled the timer.
    if (result || closing_) return false;
    // Any error leads to another wait, also one that would have been thrown at the start: on this
    // thread nobody could catch it.
    if (Open(acceptors_)) continue;
    {
      const std::lock_guard lock(connectionLock_);
      listeningPort_ = acceptors_.front()->socket.local_endpoint().port();
    }
    Log("listening");
    return true;
  }
  return false;
}

// Expects something queued that will set `done`; with nothing queued, run_one would return at once
// and the loop would spin. A context that ran out of work counts as stopped and runs no handler
// until it is restarted.
void Server::RunAcceptIoUntil(const bool& done) {
  while (!done) {
    if (acceptIo_.stopped()) acceptIo_.restart();
    acceptIo_.run_one();
  }
}

void Server::WorkerLoop(Worker& self) {
  NameThisThread(self.name);
  // Its decodes, password checks and answers wait for the recording on a busy machine.
  LowerCallingThread(WaitingWork::kServing);
  // Every connection this thread serves runs its reads and writes here.
  asio::io_context io;
  std::unique_lock lock(connectionLock_);
  while (active_) {
    // A worker comes here after serving a connection, when another one has taken the lead. It
    // parks for reuse, or ends when enough are parked already.
    if (leader_ != &self) {
      if (parked_.size() >= static_cast<std::size_t>(services_.limits.parked_threads)) break;
      self.parked = true;
      parked_.push_back(&self);
      // Whoever clears `parked`, HandOverLead or the stop, has also taken the worker out of
      // parked_, so the loop can start over with active_ and leader_.
      self.wake.wait(lock, [&] { return !self.parked; });
      continue;
    }
    // A place that freed goes to a held connection first; its login phase still ends when it would have.
    std::optional<HeldConnections::Entry> promoted = TakeHeld();
    // Waiting for a connection can take long, and the others need the lock to end theirs or to log
    // in.
    lock.unlock();
    asio::ip::tcp::endpoint peer;
    std::optional<asio::ip::tcp::socket> socket;
    std::optional<Connection::Deadline> deadline;
    if (promoted) {
      socket = TakenBackSocket(io, std::move(promoted->socket), promoted->address, peer);
      deadline = promoted->until;
    } else {
      socket = AcceptOne(io, peer);
    }
    std::unique_ptr<Connection> connection;
    if (socket)
      connection = std::make_unique<Connection>(std::move(*socket), peer, ssl_.get(), services_.limits, deadline);
    lock.lock();
    std::string refusal, evicted;
    bool hold = false;
    // active_ is read again because the server may have been stopped while the lock was released;
    // the connection is then closed without being admitted.
    ServerProcess* processor =
        connection && active_ ? Admit(*connection, refusal, evicted, hold, promoted.has_value()) : nullptr;
    if (processor == nullptr) {
      lock.unlock();
      // No other thread uses held_, and this one stays the leader after a refusal, so no lock is
      // needed.
      if (hold) Hold(*connection);
      connection.reset();  // closes without a byte, unless held
      if (!refusal.empty() && refusalPrints_.Allow()) Print(refusal);
      lock.lock();
      continue;
    }
    // The lead goes on before the connection is served, so that accepting continues meanwhile. The
    // processor is already assigned, so the new leader counts this connection when it admits the
    // next.
    Worker* next = HandOverLead();
    lock.unlock();
    if (next != nullptr) next->wake.notify_one();
    if (!evicted.empty() && refusalPrints_.Allow()) Print(evicted);
    Serve(*connection, *processor);
    // Destroyed before the worker can park or lead again, so that its socket is not kept open
    // through the next wait.
    connection.reset();
    ReapWorkers();
    lock.lock();
  }
  if (leader_ == &self) leader_ = nullptr;
  // Set as the last thing under the lock: whoever reads it true may join the thread, which has
  // only to return.
  self.done = true;
  workerEnded_.notify_all();
}

// Gives a connection a processor, or says why not: by a `refusal` text to print, by `hold` for the
// caller to keep it unread, or by both. Runs on the leader with connectionLock_ held, so texts are
// returned and printed later. On success the connection counts for its address and as a stranger
// until ActFor accepts a login.
ServerProcess* Server::Admit(Connection& connection, std::string& refusal, std::string& evicted, bool& hold,
                             bool from_held) {
  const std::string& source = connection.Source();
  const auto pool = static_cast<std::size_t>(services_.limits.processors);
  ServerProcess* processor = nullptr;
  // With a bound of 20, the 21st connection of a source is refused. The look-up creates a missing
  // entry at 0, so the ways out without a processor erase it again; otherwise the map would grow
  // by each address ever seen.
  if (perAddress_[source] >= services_.limits.per_address) {
    refusal = "too many connections from " + source;
  } else if (!from_held && !held_.Empty() && HasRoom()) {
    // Others wait for this place: the newcomer joins them, and the place goes as ForPlace weighs them all.
    if (perAddress_[source] == 0) perAddress_.erase(source);
    hold = true;
    return nullptr;
  } else {
    // Without room (a full pool, or the share of those not logged in taken) a stranger makes room: the newcomer may
    // be an Administrator's, and accounts below that level never hold the reserved processors. A newcomer whose
    // network already holds as many strangers as the one that would go is held instead, so a party's churn never
    // closes another's connections, nor its own.
    if (Settled() >= pool || strangers_.Size() >= NotLoggedInShare(services_.limits.processors)) {
      // The facts are asked for at this moment, as a stranger's pending login and its last sign of
      // life change while it is connected.
      const Strangers::Choice choice = strangers_.ForNewcomer(connection.PeerAddress(), [](Strangers::Id id) {
        const auto* stranger = static_cast<const Connection*>(id);
        return Strangers::Facts{stranger->LoginPending(), stranger->LastHeard()};
      });
      if (choice.victim != nullptr && !choice.take) {
        if (perAddress_[source] == 0) perAddress_.erase(source);
        hold = true;
        refusal = "connection from " + connection.PeerAddress() +
                  " held unread: its network holds its share of the connections without a login";
        return nullptr;
      }
      if (choice.victim != nullptr) evicted = Evict(static_cast<Connection*>(const_cast<void*>(choice.victim)));
    }
    try {
      // Needed although Acquire checks as well: the pool also has its headroom processors and
      // would hand one of them out past the bound.
      if (Settled() >= pool) throw EKDException("not free process", 0);
      processor = &pool_.Acquire(&connection);
    } catch (const EKDException& e) {
      refusal = e.Message();
    }
  }
  if (processor == nullptr) {
    if (perAddress_[source] == 0) perAddress_.erase(source);
    refusal = "connection from " + connection.PeerAddress() + " refused: " + refusal;
    return nullptr;
  }
  ++perAddress_[source];
  // Each connection starts as a stranger, also one that was held before.
  strangers_.Add(&connection, connection.PeerAddress());
  return processor;
}

// Takes the victim out of the strangers at once, so that it is neither counted nor chosen again
// while it ends. Its processor comes back only in EndConnection, and until then the newcomer runs
// on another one. The text is returned because the caller holds the lock.
std::string Server::Evict(Connection* victim) {
  strangers_.Remove(victim);
  ending_.insert(victim);
  pool_.Disconnect(victim);
  return "connection from " + victim->PeerAddress() + " closed: too many connections without a login";
}

// Counts a connection for the account it now acts for, or refuses it; status 0 means accepted. Web
// requests come here again and again on one connection, so an unchanged holding returns at once.
// With a new account, session or stream flag, the old holding is given up first and the bounds are
// checked afresh.
Server::Refusal Server::ActFor(Connection& connection, const Holding& holding) {
  const ServerLimits& limits = services_.limits;
  Refusal refusal;
  {
    const std::lock_guard lock(connectionLock_);
    const auto holds = holdings_.find(&connection);
    if (holds != holdings_.end() && holds->second == holding) return refusal;
    // Comes before the references below are taken, because it may erase the very entries they
    // would refer to. It also keeps a connection that changes to a stream from being counted
    // against itself.
    Unhold(connection);
    // Level 1 is Administrator; the processors in limits.reserved are kept for that level. With 64
    // processors and 8 reserved, the 57th connection of the lower accounts is refused.
    const bool lower = holding.level != 1;
    Held& account = perAccount_[holding.account];
    Held* session = holding.session != 0 ? &perSession_[holding.session] : nullptr;
    if (account.connections >= limits.per_account) {
      refusal = {
          429, "account " + Quoted(holding.account) + " holds " + std::to_string(account.connections) + " connections"};
    } else if (holding.stream && account.streams >= limits.streams_per_account) {
      refusal = {429,
                 "account " + Quoted(holding.account) + " holds " + std::to_string(account.streams) + " live streams"};
    } else if (session != nullptr && session->connections >= limits.per_session) {
      refusal = {429, "a session of account " + Quoted(holding.account) + " holds " +
                          std::to_string(session->connections) + " connections"};
    } else if (lower && lowerHeld_ >= limits.processors - limits.reserved) {
      refusal = {503, "accounts below Administrator hold " + std::to_string(lowerHeld_) + " connections"};
    }
    // Counts are raised only after all the bounds have passed, so a refusal has nothing to take
    // back.
    if (refusal.status == 0) {
      ++account.connections;
      if (holding.stream) ++account.streams;
      if (session != nullptr) ++session->connections;
      if (lower) ++lowerHeld_;
      holdings_.emplace(&connection, holding);
      strangers_.Remove(&connection);
      connection.SetLoginPending(false);
      // The connection has left the strangers, which may give a held connection room in their
      // share.
      PlaceFreed();
      return refusal;
    }
    // Removes the entries that the look-ups above created for a refused connection; Forget does
    // the same when a count falls back to 0.
    if (account.connections == 0) perAccount_.erase(holding.account);
    if (session != nullptr && session->connections == 0) perSession_.erase(holding.session);
    connection.SetLoginPending(false);
    // Its former holding is gone, so a refused connection counts as a stranger again and may be
    // evicted like the others.
    if (!strangers_.Contains(&connection)) strangers_.Add(&connection, connection.PeerAddress());
  }
  refusal.text = "connection from " + connection.PeerAddress() + " refused: " + refusal.text;
  if (refusalPrints_.Allow()) Print(refusal.text);
  return refusal;
}

// The line protocol's form of ActFor: an empty text lets the login pass. Neither session nor
// stream is given, so the account and level bounds are the ones that apply. The function refers to
// the connection and must not be called after its end.
std::function<std::string(const std::string&, int)> Server::LineBounds(Connection& connection) {
  return [this, &connection](const std::string& account, int level) {
    return ActFor(connection, Holding{account, level}).text;
  };
}

// Expects connectionLock_ to be held. A connection without a login has no holding and is left
// alone.
void Server::Unhold(Connection& connection) {
  const auto holds = holdings_.find(&connection);
  if (holds == holdings_.end()) return;
  Forget(holds->second, true);
  holdings_.erase(holds);
}

// Reverses what ActFor added for this holding, so it must run once per holding. `lower_counted` is
// false for a handed stream, whose share of lowerHeld_ was given back at the handover.
void Server::Forget(const Holding& holding, bool lower_counted) {
  const auto account = perAccount_.find(holding.account);
  if (holding.stream) --account->second.streams;
  if (--account->second.connections == 0) perAccount_.erase(account);
  if (holding.session != 0) {
    const auto session = perSession_.find(holding.session);
    if (--session->second.connections == 0) perSession_.erase(session);
  }
  if (lower_counted && holding.level != 1) --lowerHeld_;
}

// Detaches the holding from a connection whose stream goes on in the video sender. The stream
// still counts for its account and session until the returned function is called, while
// EndConnection finds nothing left to give back. An empty function is returned when there is no
// holding.
std::function<void()> Server::HandOverHolding(Connection& connection) {
  const std::lock_guard lock(connectionLock_);
  const auto holds = holdings_.find(&connection);
  if (holds == holdings_.end()) return {};
  const std::uint64_t serial = ++handedSerial_;
  handedHoldings_.emplace(serial, holds->second);
  // The stream no longer needs a processor, which is what this count bounds.
  if (holds->second.level != 1) --lowerHeld_;
  holdings_.erase(holds);
  return [this, serial] {
    const std::lock_guard lock(connectionLock_);
    const auto handed = handedHoldings_.find(serial);
    // Makes a second call do nothing, so the counts cannot be lowered twice.
    if (handed == handedHoldings_.end()) return;
    Forget(handed->second, false);
    handedHoldings_.erase(handed);
  };
}

void Server::Serve(Connection& connection, ServerProcess& processor) {
  services_.statistic->AddCommon(kOpenConnections, 1);
  Event connected("kdm_connect_to_server", 5);
  services_.messages->Send(connected);
  Print("connect from: " + connection.PeerAddress() + ":" + std::to_string(connection.PeerPort()));
  // Nothing derived from std::exception gets past here, so EndConnection gives the processor and
  // the counts back however the serving ended, and the worker's thread lives on.
  try {
    ServeFirstLine(connection, processor);
  } catch (const std::exception& e) {
    Print(e.what());
  }
  EndConnection(connection, processor);
}

void Server::EndConnection(Connection& connection, ServerProcess& processor) {
  try {
    connection.Disconnect();
  } catch (const std::exception&) {
    // The connection is gone either way.
  }
  connection.SetWorkCallback(nullptr);
  // Reset before Release: once released, the processor may be acquired for another connection by
  // the leader.
  processor.Reset();
  {
    // The removals happen under one lock, so Admit never sees the processor free while the
    // connection still counts for its address. Each of them passes over a connection that eviction
    // or a login has already taken out.
    const std::lock_guard lock(connectionLock_);
    pool_.Release(&connection);
    strangers_.Remove(&connection);
    ending_.erase(&connection);
    Unhold(connection);
    const std::string& source = connection.Source();
    if (--perAddress_[source] <= 0) perAddress_.erase(source);
  }
  // Comes after the counts have dropped, so that the leader finds room when it wakes.
  PlaceFreed();
  Event disconnected("kdm_disconnect_from_server", 5);
  services_.messages->Send(disconnected);
  Print("disconnect");
  services_.statistic->AddCommon(kOpenConnections, -1);
}

void Server::ServeFirstLine(Connection& connection, ServerProcess& processor) {
  // One deadline covers the handshake, the first line and, for HTTP, the rest of the first
  // request, so a slow peer gains no time by moving on to the next step.
  const auto deadline = connection.LoginDeadline();
  try {
    connection.Handshake(deadline);
  } catch (const ConnectionClosed&) {
    return;
  } catch (const EIdException& e) {
    // Limited, as a peer that keeps connecting could otherwise fill the output with failed
    // handshakes.
    if (handshakePrints_.Allow()) {
      Print("TLS handshake with " + connection.PeerAddress() + ":" + std::to_string(connection.PeerPort()) +
            " failed: " + e.Message());
    }
    return;
  }
  std::string line;
  try {
    if (!connection.TryReadLine(deadline, line)) return;
  } catch (const ConnectionClosed&) {
    return;
  }
  const std::size_t first_blank = line.find(' ');
  // A line without a blank has no command and gets no answer.
  if (first_blank == std::string::npos) return;
  const std::string command = Upper(line.substr(0, first_blank));
  if (command == "GET" || command == "POST" || command == "HEAD") {
    ServeHttp(connection, processor, line, command, deadline);
    return;
  }
  // The text after the last blank is taken: "TCP ?mode=live&cam=1" gives the command "TCP" and the
  // text "?mode=live&cam=1".
  OnCommandOther(connection, processor, command, line.substr(line.rfind(' ') + 1));
}

void Server::OnCommandOther(Connection& connection, ServerProcess& processor, const std::string& command,
                            const std::string& text) {
  // Printed as split, so the mask covers exactly the pairs the login reads.
  const std::string cleaned = RemoveLineBreaks(text);
  AssociativeArray parameters;
  Print("primary request: " + command + " " + SplitQuery(cleaned, parameters));
  ConnectionInfo info;
  info.command = command;
  info.document = cleaned;
  info.thread = &connection;
  info.actFor = LineBounds(connection);
  processor.Start(info, parameters);
  processor.Run();
}

// Serves the requests of one connection in turn, each read whole before it is answered. The loop
// ends when the peer closes, a deadline passes, a request is malformed or web.Serve does not keep
// the connection. A query request for the root ends it as well.
void Server::ServeHttp(Connection& connection, ServerProcess& processor, const std::string& first_line,
                       const std::string& command, std::chrono::steady_clock::time_point deadline) {
  bool streaming = false;  // the request being served asks for a live stream
  // `streaming` is captured by reference, so the check sees the value for the request being
  // served; it has to be set before web.Serve.
  WebInterface web(services_, connection, mode_ == 1, [this, &connection, &streaming](const WebSessions::Session& s) {
    return ActFor(connection, Holding{s.name, s.level, s.serial, streaming}).status;
  });
  if (videoSender_) {
    web.SetVideoSender(videoSender_.get(), [this, &connection] { return HandOverHolding(connection); });
  }
  std::string line = first_line;
  std::string method = command;
  for (;;) {
    // The line was read already to tell the protocols apart, and the parser needs it at the head
    // of the request.
    std::string header = line + "\r\n";
    for (;;) {
      std::string field;
      try {
        if (!connection.TryReadLine(deadline, field)) return;
      } catch (const ConnectionClosed&) {
        return;
      }
      header += field + "\r\n";
      // Stops reading from a peer that never ends its header. The parser then finds the text over
      // its limit or unfinished, and the request is answered with 400.
      if (header.size() > services_.limits.max_header) break;
      if (field.empty()) break;
    }
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(services_.limits.max_header));
    error_code ec;
    parser.put(asio::buffer(header), ec);
    if (ec || !parser.is_header_done()) {
      connection.Write(std::string_view("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
      return;
    }
    const auto& message = parser.get();
    // Each of these decides who is served: given twice, whichever one another check read, the other one could
    // have decided.
    const bool repeated = std::any_of(kSingleFields.begin(), kSingleFields.end(),
                                      [&](std::string_view name) { return message.count(name) > 1; });
    if (repeated) {
      connection.Write(std::string_view("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
      return;
    }
    const std::string target(message.target());
    const std::size_t question = target.find('?');
    const std::optional<std::string> decoded = PercentDecoded(target.substr(0, question));
    // Cut off before the path is decoded and left undecoded, so an encoded '?' in the path cannot
    // start a query.
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    // The line protocol's query requests stay as they were.
    if (decoded && (decoded->empty() || *decoded == "/") && !query.empty()) {
      if (method != "GET") return;  // POST and HEAD get no answer
      // Answered through the processor, as in "GET /?mode=live"; the connection ends afterwards.
      ServeQuery(connection, processor, method, *decoded, query, message[http::field::host],
                 message[http::field::user_agent]);
      return;
    }
    WebRequest request;
    request.method = method;
    // A path that cannot be decoded is passed on as an empty document.
    request.document = decoded.value_or("");
    request.query = query;
    const auto field = [&](http::field name) { return std::string(message[name]); };
    request.host = field(http::field::host);
    request.origin = field(http::field::origin);
    request.fetch_site = std::string(message["Sec-Fetch-Site"]);
    request.cookie = field(http::field::cookie);
    request.session_secret = std::string(message[WebInterface::kSecretHeader]);
    request.accept_language = field(http::field::accept_language);
    request.content_type = field(http::field::content_type);
    request.if_none_match = field(http::field::if_none_match);
    request.if_modified_since = field(http::field::if_modified_since);
    request.keep_alive = message.keep_alive();
    streaming = IsLiveStream(request.document);
    Print("primary request: " + method + " " + RedactPasswords(request.document));
    // A body is read whole before the answer, and only a short one; chunked bodies are not taken.
    const std::uint64_t length = parser.content_length().value_or(0);
    if (parser.chunked() || length > web_input::kMostBody) {
      connection.Write(
          std::string_view("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
      return;
    }
    try {
      // Read even if the page has no use for it, so that the next line on a kept connection starts
      // a new request.
      if (length > 0 && !connection.TryReadBytes(deadline, static_cast<std::size_t>(length), request.body)) return;
      if (!web.Serve(request)) return;
      // The next request of a kept connection: within kKeepAlive, and before a login within the login bound.
      const auto now = std::chrono::steady_clock::now();
      // Bounds the idle wait for the next request line alone. Before a login it cannot go past the
      // connection's login deadline, so a peer cannot keep its place by sending small requests.
      deadline = now + kKeepAlive;
      if (!web.LoggedIn()) deadline = std::min(deadline, connection.LoginDeadline());
      if (!connection.TryReadLine(deadline, line)) return;
    } catch (const ConnectionClosed&) {
      return;
    }
    // Once its first line is there, the request gets a fresh bound for its header and body, under
    // the same cap before a login.
    deadline = std::chrono::steady_clock::now() + services_.limits.first_line;
    if (!web.LoggedIn()) deadline = std::min(deadline, connection.LoginDeadline());
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return;
    method = Upper(line.substr(0, blank));
    // A kept connection stays with HTTP: a line protocol command here ends it.
    if (method != "GET" && method != "POST" && method != "HEAD") return;
  }
}

// Brings an HTTP query into the form the line protocol's processor takes. `request` and `response`
// live on this stack and are passed as pointers, so the processor may use them only until Run
// returns.
void Server::ServeQuery(Connection& connection, ServerProcess& processor, const std::string& command,
                        const std::string& decoded, const std::string& query, std::string_view host,
                        std::string_view user_agent) {
  HttpRequest request;
  request.command = command;
  request.unparsed_params = query;
  request.document = decoded;
  request.host = host;
  request.user_agent = user_agent;
  HttpResponse response(connection);
  Print("primary request: " + command + " " + RedactPasswords(request.document));
  std::string document = request.document;
  // The document goes to the processor with backslashes, so "/" arrives as "\"; the printed line
  // keeps the slashes.
  std::replace(document.begin(), document.end(), '/', '\\');
  ConnectionInfo info;
  info.command = command;
  info.document = document;
  info.thread = &connection;
  info.requestInfo = &request;
  info.responseInfo = &response;
  info.actFor = LineBounds(connection);
  AssociativeArray parameters;
  // SplitQuery reads pairs only after a '?', which the cut in ServeHttp has removed. The text it
  // returns for printing is not needed here.
  SplitQuery("?" + request.unparsed_params, parameters);
  processor.Start(info, parameters);
  processor.Run();
}

// Fills `parameters` and returns the text for printing with secret values masked. Both come from
// the same split, so a value cannot be stored under one reading and shown under another. Text
// without a '?' has no pairs and comes back unchanged.
std::string Server::SplitQuery(std::string_view text, AssociativeArray& parameters) {
  parameters.Clear();
  const std::size_t question = text.find('?');
  if (question == std::string_view::npos) return std::string(text);
  std::string shown(text.substr(0, question + 1));
  std::string_view rest = text.substr(question + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t equals = piece.find('=');
    // A pair needs a name and a value: of "?mode=live&cam=&=5" only mode is stored. A name given
    // twice keeps the last value, and a second '=' belongs to the value.
    if (equals != std::string_view::npos && equals > 0 && equals + 1 < piece.size()) {
      parameters[piece.substr(0, equals)] = std::string(piece.substr(equals + 1));
    }
    // Masked even when the value is empty, so the printed line does not tell whether one was
    // given.
    if (equals != std::string_view::npos && equals > 0 && IsSecretName(piece.substr(0, equals))) {
      shown.append(piece.substr(0, equals + 1)).append("***");
    } else {
      shown.append(piece);
    }
    if (amp == std::string_view::npos) break;
    shown += '&';
    rest = rest.substr(amp + 1);
  }
  return shown;
}

// Opens a regular file under `root`, or returns nothing whatever the reason. Leading slashes are
// dropped because the path is opened relative to the root's descriptor; a document of slashes
// alone names no file.
std::optional<Server::StaticFile> Server::OpenStaticFile(const fs::path& root, std::string_view document) {
  // The system's open ends a path at a NUL, so the file opened would differ from the name that was
  // asked for.
  if (document.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t start = document.find_first_not_of('/');
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view relative = document.substr(start);
  const UniqueFd web(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (web.get() < 0) return std::nullopt;
  // Not blocking: a FIFO put there must not hold the connection's thread.
  UniqueFd file = OpenBeneath(web.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat info {};
  // Asked of the open descriptor and not of the path, so type and size belong to the file that
  // will be sent even if the name is replaced meanwhile. Directories, FIFOs and devices are turned
  // away.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return StaticFile{std::move(file), static_cast<std::uintmax_t>(info.st_size), fs::path(relative).filename().string()};
}

// Called by a worker between connections, so that ended threads do not pile up. The caller cannot
// meet itself, as its own `done` is still false.
void Server::ReapWorkers() {
  std::list<Worker> ended;
  {
    const std::lock_guard lock(connectionLock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      // Taken before the splice, which moves the node into `ended`; its iterator would then go on
      // in that list.
      const auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), workers_, it);
      it = next;
    }
  }
  // Joined outside the lock, because an ending thread holds it until it leaves WorkerLoop.
  for (Worker& worker : ended) worker.thread.join();
}

// Waits until each worker has set `done`, for stop_wait at most. Expects active_ to be false
// already, as otherwise the workers would go on serving.
void Server::WaitForWorkers() {
  const auto deadline = std::chrono::steady_clock::now() + services_.limits.stop_wait;
  std::unique_lock lock(connectionLock_);
  const bool all_ended = workerEnded_.wait_until(lock, deadline, [this] {
    return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done; });
  });
  if (!all_ended) {
    for (const Worker& worker : workers_) {
      // Named in the log before FatalExit is called, to show which thread hung.
      if (!worker.done && services_.log != nullptr) services_.log->Write("server thread did not end: " + worker.name);
    }
    lock.unlock();
    FatalExit(1);
    lock.lock();
  }
  std::list<Worker> ended;
  // Taken out under the lock and joined after it is released, for the same reason as in
  // ReapWorkers.
  ended.swap(workers_);
  lock.unlock();
  for (Worker& worker : ended) worker.thread.join();
}

}  // namespace kd

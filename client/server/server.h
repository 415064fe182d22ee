#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/core/client_parts.h"
#include "client/server/eid_exception.h"
#include "client/server/held_connections.h"
#include "client/server/server_process.h"
#include "client/server/server_services.h"
#include "client/server/strangers.h"
#include "client/server/web_live_sender.h"
#include "foundation/critical_section.h"
#include "platform/fd/unique_fd.h"
#include "platform/service/handed_sockets.h"

namespace kd {

class Connection;

// The pool of one server: its processors, which connection holds which, and the free stack, handed out
// last-in first-out. The server's connectionLock guards every call.
class ServerConnection {
 public:
  explicit ServerConnection(std::vector<std::unique_ptr<ServerProcess>> processors);
  // EKDException "not free process" when closed or empty.
  ServerProcess& Acquire(Connection* connection);
  // A connection without a binding changes nothing.
  void Release(Connection* connection);
  ServerProcess* Find(Connection* connection) const;
  void Close() { closed_ = true; }
  void Open() { closed_ = false; }
  // Stops the connection's processor and posts a close to the connection.
  void Disconnect(Connection* connection);
  void DisconnectAll();
  std::size_t BusyCount() const { return busy_.size(); }

 private:
  std::vector<std::unique_ptr<ServerProcess>> processors_;
  std::map<Connection*, ServerProcess*> busy_;
  std::vector<ServerProcess*> free_;
  bool closed_ = false;
};

// A built-in server: mode 0 plain HTTP and the line protocol, mode 1 the same over TLS 1.2 and later.
// One acceptor thread with its own io_context; one joined thread per connection that holds a processor.
class Server final : public ServerControl {
 public:
  // Reads the port (and for mode 1 the TLS file names and the key's password) from the settings;
  // EIdException with the key and its text for a port outside 1..65535.
  Server(int mode, ServerServices services);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // On: loads the TLS files (mode 1; EIdException naming a file that cannot be used) and listens. A port in
  // use (or a passing want of descriptors or memory) is tried again every `listen_retry` until it listens or
  // the server is switched off, said once in the log when it fails and once when it listens; a port the
  // settings make impossible (below 1024 without the right, an address this machine lacks, no address) raises
  // EIdException and is never tried again.
  // Off: ends every connection and a wait for the port at once and joins every thread.
  void SetActive(bool active) override;
  // EIdException when the settings make the port impossible; a port in use passes.
  void ProbePort() override;
  // Switched on: listening, or waiting for its port.
  bool IsActive() const override;
  // The port listened on; the configured one while switched off or waiting for it.
  int GetPort() const override;
  // Listen on this address and port (0: any free one) from the next SetActive(true).
  void ListenOnForTesting(std::string address, std::uint16_t port);
  // How often this server has tried to bind and listen (never on a handed socket).
  int ListenTriesForTesting() const { return listenTries_.load(); }

  // Drops the text up to the first '?'; each '&' piece with a name and a non-empty value is stored.
  // Returns the text with the value of every piece under a secret name (IsSecretName) replaced by "***",
  // for the print line: one split serves both, so no stored password escapes the mask.
  static std::string SplitQuery(std::string_view text, AssociativeArray& parameters);
  // A regular file of the web folder, open for sending.
  struct StaticFile {
    UniqueFd fd;
    std::uintmax_t size = 0;
    std::string name;
  };
  // The regular file of the web folder that a decoded document names, never one outside it: opened once
  // below the folder's descriptor without following a link, and checked on the open descriptor, so a name
  // that changes meanwhile cannot lead elsewhere.
  static std::optional<StaticFile> OpenStaticFile(const std::filesystem::path& root, std::string_view document);

 private:
  // A thread of the server. While the server is active one of them leads: it waits for the next connection,
  // hands the lead to a parked thread (or a new one) and serves that connection itself, so no wake-up of
  // another thread lies between the accept and the first read. After its connection a thread parks while
  // fewer than `parked_threads` are parked, else it ends. The fields but `thread` are guarded by
  // connectionLock_.
  struct Worker {
    std::thread thread;
    std::string name;
    bool parked = false;
    bool done = false;
    std::condition_variable_any wake;
  };
  // One print line a second at most of each kind.
  class PrintLimiter {
   public:
    bool Allow();

   private:
    std::mutex lock_;
    std::chrono::steady_clock::time_point last_{};
  };

  // One listening socket of the server, with whether the leader has a wait for a connection queued on it.
  struct Acceptor {
    explicit Acceptor(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::acceptor socket;
    bool waiting = false;
  };
  using Acceptors = std::vector<std::unique_ptr<Acceptor>>;

  void SetupSsl();
  // Bind opens and binds `acceptor` to address:port (IPv6 only for an IPv6 address); Listen binds and listens
  // with one acceptor per address the server binds itself (and counts the try), on one port. Each gives the
  // error of the step that failed, every acceptor then closed; an IPv6 acceptor on a machine without IPv6 stays
  // closed and is no failure.
  boost::system::error_code Bind(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                                 std::uint16_t port) const;
  boost::system::error_code Listen(Acceptors& acceptors);
  // Opens each of `acceptors` on a copy of a handed socket of the port (one each), never binding.
  boost::system::error_code ServeHanded(Acceptors& acceptors) const;
  // The handed sockets when the server has them, else Listen; non-blocking. On failure
  // every acceptor is closed.
  boost::system::error_code Open(Acceptors& acceptors);
  void StartAccepting();
  void StopAccepting();
  // The leader's wait while the port is in use: tries it every `listen_retry` until it listens (true) or the
  // server is switched off (false, at once).
  bool AwaitPort();
  // Runs acceptIo_ on the leader's thread until `done`.
  void RunAcceptIoUntil(const bool& done);
  void Log(const std::string& text);
  void WorkerLoop(Worker& self);
  // The leader's wait for the next connection on any acceptor, its socket on `io`; nullopt once the acceptors are
  // closed, or when a connection could not be taken.
  std::optional<boost::asio::ip::tcp::socket> AcceptOne(boost::asio::io_context& io,
                                                        boost::asio::ip::tcp::endpoint& peer);
  // Under connectionLock_: the processor of a new connection, counted against its address; null when it is
  // refused, with the print line in `refusal`, or to be held unread (`hold`). `evicted`: the print line of a
  // connection closed for it. A newcomer that finds room while others are held is held too (`from_held`: it is
  // one of them, taken out for a place), so a place that frees goes to the held ones first, as ForPlace weighs.
  ServerProcess* Admit(Connection& connection, std::string& refusal, std::string& evicted, bool& hold, bool from_held);
  // Under connectionLock_, the leader's: whether a newcomer would find a place without closing a stranger.
  bool HasRoom() const;
  // The leader's, under connectionLock_: while there is room, the held connection the place goes to, taken out of
  // the held set.
  std::optional<HeldConnections::Entry> TakeHeld();
  // A place may have freed: wakes the leader, which gives it to a held connection.
  void PlaceFreed();
  // Under connectionLock_: a new thread that leads; the caller has handed the lead on or has none yet.
  void StartLeader();
  // Under connectionLock_: the lead goes to the most recently parked thread (returned, to be woken once the
  // lock is left), else to a new thread (null).
  Worker* HandOverLead();
  void Serve(Connection& connection, ServerProcess& processor);
  void ServeFirstLine(Connection& connection, ServerProcess& processor);
  void ServeHttp(Connection& connection, ServerProcess& processor, const std::string& first_line,
                 const std::string& command, std::chrono::steady_clock::time_point deadline);
  // A line protocol request as an HTTP GET of "/?<query>".
  void ServeQuery(Connection& connection, ServerProcess& processor, const std::string& command,
                  const std::string& decoded, const std::string& query, std::string_view host,
                  std::string_view user_agent);
  void OnCommandOther(Connection& connection, ServerProcess& processor, const std::string& command,
                      const std::string& text);
  void EndConnection(Connection& connection, ServerProcess& processor);
  // For whom a logged-in connection acts, as the bounds count it.
  struct Holding {
    std::string account;
    int level = 0;
    std::uint64_t session = 0;  // a web session's serial; 0 on the line protocol
    bool stream = false;        // a web live stream
    bool operator==(const Holding&) const = default;
  };
  struct Refusal {
    int status = 0;  // 0: the connection may; 429: its session's or account's share is full; 503: the share below
                     // Administrator
    std::string text;
  };
  // The connection acts for `holding` from now on, within the bounds of its session, its account and the accounts
  // below Administrator; from then on it no longer counts against the share of those not logged in. Refused, it
  // holds nothing and counts as not logged in again, and the refusal is printed.
  Refusal ActFor(Connection& connection, const Holding& holding);
  // ActFor for the line protocol's processor (ConnectionInfo::actFor).
  std::function<std::string(const std::string&, int)> LineBounds(Connection& connection);
  // Under connectionLock_: what the connection holds is given back.
  void Unhold(Connection& connection);
  // Under connectionLock_: the counts of `holding` given back; `lower_counted` where it held a place of the share
  // below Administrator.
  void Forget(const Holding& holding, bool lower_counted);
  // A live video stream handed to videoSender_: what its connection holds becomes the stream's, except the place of
  // the share below Administrator, which is the pool's (the streams have their own bound); the function gives it
  // back, once.
  std::function<void()> HandOverHolding(Connection& connection);
  // Under connectionLock_: the connections that hold a processor and are not being closed.
  std::size_t Settled() const { return pool_.BusyCount() - ending_.size(); }
  // Under connectionLock_: closes `victim`, a connection not logged in, for a newcomer; the text of its print line.
  std::string Evict(Connection* victim);
  // The leader's: keeps a connection's socket open unread until the end of its login phase (or a place).
  void Hold(Connection& connection);
  // The leader's: a wait on acceptIo_ that closes the held connections whose time has come.
  void WatchHeld();
  void ReapWorkers();
  void WaitForWorkers();
  void Print(const std::string& text);

  const int mode_;
  ServerServices services_;
  std::filesystem::path documentRoot_;
  std::uint16_t port_ = 0;
  std::string address_ = "0.0.0.0";
  // The sockets a service manager handed over for port_ (one per address), held for the server's life and served
  // while the server is switched on; empty: it binds its own.
  HandedSockets::Loan handed_;
  std::filesystem::path rootCert_, cert_, key_;
  std::string keyPassword_;
  std::unique_ptr<boost::asio::ssl::context> ssl_;

  // Guards pool_, perAddress_, strangers_, ending_, holdings_, perAccount_, perSession_, lowerHeld_, workers_,
  // parked_, leader_, active_.
  mutable GSysCriticalSection connectionLock_;
  std::condition_variable_any workerEnded_;
  // `processors` connections, and a few more processors that carry new connections while those closed for them end.
  ServerConnection pool_;
  std::map<std::string, int> perAddress_;  // by source
  // Connections before their login: at most three quarters of the processors, so connections that never log in
  // cannot take them all; a new connection that finds no room closes one of them, or is held.
  Strangers strangers_;
  std::set<Connection*> ending_;  // closed for a new connection, still holding their processors
  struct Held {
    int connections = 0;
    int streams = 0;
  };
  std::map<Connection*, Holding> holdings_;
  std::map<std::uint64_t, Holding> handedHoldings_;  // of live video streams handed over, by serial
  std::uint64_t handedSerial_ = 0;
  std::map<std::string, Held> perAccount_;
  std::map<std::uint64_t, Held> perSession_;
  int lowerHeld_ = 0;  // connections of accounts below Administrator
  std::list<Worker> workers_;
  std::vector<Worker*> parked_;  // most recently parked last, handed the lead first
  Worker* leader_ = nullptr;
  bool active_ = false;
  int threadNumber_ = 0;

  // Run only by the leader, inside AcceptOne; the acceptors are set before the first thread starts and reset
  // after the last has ended. They are closed while the port is in use: the leader then waits on `retry_`.
  // `closing_`, set by the stop's close within acceptIo_, and `woken_`, set when a queued wait ends, are read by
  // the leader between its runs of it.
  boost::asio::io_context acceptIo_;
  Acceptors acceptors_;
  boost::asio::steady_timer retry_{acceptIo_};
  bool closing_ = false;
  bool woken_ = false;
  bool placeFreed_ = false;  // set with woken_ by PlaceFreed's handler
  // Connections held unread, and whether a wait for the next one's deadline is queued; the leader's only.
  HeldConnections held_;
  boost::asio::steady_timer heldTimer_{acceptIo_};
  bool heldWatched_ = false;
  std::uint16_t listeningPort_ = 0;  // 0 while not listening; guarded by connectionLock_
  std::atomic<int> listenTries_{0};
  PrintLimiter refusalPrints_, handshakePrints_;
  // The port's live video streams once their heads are written. Last: it ends its streams, which give back their
  // holdings, before the rest goes.
  std::unique_ptr<LiveVideoSender> videoSender_;
};

}  // namespace kd

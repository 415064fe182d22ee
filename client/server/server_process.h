#pragma once

#include <functional>
#include <string>

#include "foundation/associative_array.h"

namespace kd {

class Connection;
struct HttpRequest;
class HttpResponse;

// The record of one connection's first request, kept alive by the listener until Run has returned.
struct ConnectionInfo {
  std::string command;   // "TCP" (the word itself is not tested) or the HTTP command, upper case
  std::string document;  // the line protocol's query text, or the HTTP document with '/' turned into '\'
  Connection* thread = nullptr;
  HttpRequest* requestInfo = nullptr;    // null for the line protocol
  HttpResponse* responseInfo = nullptr;  // null for the line protocol
  unsigned char answered = 0;
  // The server's bounds on what logged-in connections hold, asked when the connection starts to act for an
  // account and whenever that account's level changes: the refusal's text, "" when it may. Empty: no bounds.
  std::function<std::string(const std::string& account, int level)> actFor;
};

// The request processor as the listener's pool holds it.
class ServerProcess {
 public:
  virtual ~ServerProcess() = default;
  // Serves the connection until the processor is done with it.
  virtual void Run() = 0;
  // Takes the first request of a connection.
  virtual void Start(ConnectionInfo& connection, AssociativeArray& parameters) = 0;
  // Forgets the connection and returns to the idle state.
  virtual void Reset() = 0;
  // From any thread: ends a wait for an answer, the pause and any polling at once.
  virtual void Stop() = 0;
  // Under the pool's lock when the processor is handed out: a Stop before this is forgotten.
  virtual void Rearm() = 0;
};

}  // namespace kd

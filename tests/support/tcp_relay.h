// Stand-ins for a database server as a client meets it over TCP on loopback: one that accepts
// the connection but never answers, and one that comes up late and passes everything on to a
// real server.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace kelvoran::test {

// A loopback port nothing listens on now (it may be taken again by the time it is used, but the
// kernel hands out ports in turn, so not soon).
int unusedPort();

// Listens on 127.0.0.1:port and never accepts: the kernel completes the handshake, and a client
// then waits for a greeting that never comes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listens on 127.0.0.1:port from its construction on, and relays each connection both ways to
// 127.0.0.1:target until either side closes. Stops (closing everything) when destroyed.
class TcpRelay {
 public:
  TcpRelay(int port, int target);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  bool listening() const { return listenFd_ >= 0; }
  // From now on passes nothing on, either way, and keeps every connection open: to both ends
  // the other has stopped answering, as a stopped server or a network dropping every packet.
  void freeze() { frozen_ = true; }

 private:
  void acceptLoop();
  void relay(int client);

  int listenFd_ = -1;
  int target_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

}  // namespace kelvoran::test

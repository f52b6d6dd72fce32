/*
 * Opens loopback sockets that play a database server: one that only listens, and a relay that
 * copies bytes between a client and a real server. The relay runs one accepting thread and one
 * thread per connection, which share two atomic flags, one to stop and one to freeze. Every wait
 * in their loops is short, so that they notice a flag soon.
 */
#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace kelvoran::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket listening on 127.0.0.1:port (0: any free port); -1 when the port is taken.
int listenOn(int port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets a port be bound again while old connections to it linger in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the kernel which port it chose, needed after binding to port 0.
int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace

int unusedPort() {
  int fd = listenOn(0, 1);
  if (fd < 0) throw std::runtime_error("no free loopback port");
  int port = portOf(fd);
  ::close(fd);
  return port;
}

SilentListener::SilentListener() : fd_(listenOn(0, 16)) {
  if (fd_ < 0) throw std::runtime_error("cannot listen on loopback");
  port_ = portOf(fd_);
}

SilentListener::~SilentListener() { ::close(fd_); }

TcpRelay::TcpRelay(int port, int target) : listenFd_(listenOn(port, 16)), target_(target) {
  // Started in the body, when all members, the flags included, are initialised. With the port
  // taken no thread runs and listening() is false.
  if (listenFd_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  // The order matters: only the acceptor adds to relays_, so once it is joined the vector can be
  // walked without a lock. The listening socket is closed last, when no thread polls it.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& relay : relays_) relay.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void TcpRelay::acceptLoop() {
  while (!stopping_) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) relays_.emplace_back([this, client] { relay(client); });
  }
}

void TcpRelay::relay(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(target_);
  // With the target down, the client sees its accepted connection close.
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  std::array<char, 16384> buffer{};
  std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{server, POLLIN, 0}};
  while (!stopping_) {
    // Nothing is read while frozen, so even a close by one side stays unknown to the other;
    // stopping_ is still checked every 50 ms.
    if (frozen_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (::poll(ends.data(), ends.size(), 100) <= 0) continue;
    bool closed = false;
    for (std::size_t i = 0; i < ends.size() && !closed; ++i) {
      // A hang-up or error is read too: the read then returns 0 or less, which ends the relay.
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(ends[i].fd, buffer.data(), buffer.size());
      closed = n <= 0;
      // A write may take only part: of 100 bytes with 60 accepted, the next round sends 40 from
      // offset 60. 1 - i is the opposite end.
      for (ssize_t sent = 0; !closed && sent < n;) {
        ssize_t w =
            ::write(ends[1 - i].fd, buffer.data() + sent, static_cast<std::size_t>(n - sent));
        closed = w <= 0;
        sent += w > 0 ? w : 0;
      }
    }
    if (closed) break;
  }
  ::close(server);
  ::close(client);
}

}  // namespace kelvoran::test

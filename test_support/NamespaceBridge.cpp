#include "test_support/NamespaceBridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Zento::Testing {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

sockaddr_in Address(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// A TCP socket, made inside space when it is given (it then routes through the namespace).
int NewSocket(const NetNamespace* space) {
    int fd = -1;
    // A socket stays in the namespace where it was made, so creating it inside space routes its
    // traffic there even though binding and connecting happen later from this thread.
    const auto make = [&] { fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); };
    if (space) {
        space->RunInside(make);
    } else {
        make();
    }
    return fd;
}

int Listen(const NetNamespace* space, const std::string& host, uint16_t port) {
    const int fd = NewSocket(space);
    if (fd < 0) return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = Address(host, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects within two seconds (at once with an error when there is no route); non-blocking after.
int Connect(const NetNamespace* space, const std::string& host, uint16_t port) {
    const int fd = NewSocket(space);
    if (fd < 0) return -1;
    // On Linux SO_SNDTIMEO also bounds a blocking connect, here to two seconds; the socket turns
    // non-blocking only once it is connected.
    const timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in address = Address(host, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct NamespaceBridge::Entrance {
    int fd = -1;
    uint16_t port = 0;
    bool inside = false;  // listening inside, relaying to the server address; else the other way
};

struct NamespaceBridge::Connection {
    struct Side {
        int fd = -1;
        std::string pending;  // read from the other side, not yet written to this one
    };
    Side side[2];
    // Set once either side ends or fails; Run then removes the connection, and the destructor
    // closes both sockets.
    bool over = false;

    ~Connection() {
        for (auto& s : side) close(s.fd);
    }
    // Moves what fd i has to say into the other side's pending bytes, and writes what is pending.
    void Pump(int i, short revents) {
        Side& from = side[i];
        Side& to = side[1 - i];
        if (revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = recv(from.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // recv returning 0 means the peer closed; any error other than EAGAIN or EINTR also
            // ends the connection.
            if (n > 0) {
                to.pending.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                over = true;
            }
        } else if (revents & (POLLERR | POLLHUP)) {
            over = true;
        }
        // Both directions are flushed on every event of either side, so bytes pending for from are
        // written when from reports POLLOUT.
        Flush(to);
        Flush(from);
    }
    void Flush(Side& s) {
        if (s.pending.empty() || over) return;
        // A partial send removes only the sent prefix: with 100 bytes pending and 60 sent, 40
        // remain, and Run asks for POLLOUT again.
        const ssize_t n = send(s.fd, s.pending.data(), s.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            s.pending.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            over = true;
        }
    }
};

NamespaceBridge::NamespaceBridge(const NetNamespace& spaceValue, const std::vector<uint16_t>& ports)
    : space(spaceValue) {
    // Without the wake pipe the relay thread is never started, so the destructor has nothing to
    // join.
    if (pipe2(wake, O_CLOEXEC) != 0) {
        error = "no wake-up pipe";
        return;
    }
    for (const uint16_t port : ports) {
        for (const bool inside : {true, false}) {
            auto entrance = std::make_unique<Entrance>();
            entrance->port = port;
            entrance->inside = inside;
            // error collects every entrance that failed; the others are still kept and served, but
            // Ready() reports false.
            entrance->fd = inside ? Listen(&space, kLoopback, port) : Listen(nullptr, space.ServerAddress(), port);
            if (entrance->fd < 0) {
                error += "cannot listen on " + std::string(inside ? "127.0.0.1 inside" : space.ServerAddress()) + ":" +
                         std::to_string(port) + " (errno " + std::to_string(errno) + "); ";
                continue;
            }
            entrances.push_back(std::move(entrance));
        }
    }
    relay = std::thread([this] { Run(); });
}

NamespaceBridge::~NamespaceBridge() {
    if (relay.joinable()) {
        // One byte on the wake pipe makes poll return and Run exit; connections and entrances are
        // closed only after the join, because the thread uses them.
        const char stop = 's';
        (void)!write(wake[1], &stop, 1);
        relay.join();
    }
    connections.clear();
    for (auto& entrance : entrances) close(entrance->fd);
    for (const int fd : wake) {
        if (fd >= 0) close(fd);
    }
}

void NamespaceBridge::Accept(Entrance& entrance) {
    const int client = accept4(entrance.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) return;
    // An inside entrance connects from within the namespace to ServerAddress(), crossing the veth
    // pair; an outside one connects to the server on the local loopback.
    const int upstream = entrance.inside ? Connect(&space, space.ServerAddress(), entrance.port)
                                         : Connect(nullptr, kLoopback, entrance.port);
    if (upstream < 0) {
        close(client);  // what a client sees of a refused connection: it ends at once
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->side[0].fd = client;
    connection->side[1].fd = upstream;
    connections.push_back(std::move(connection));
}

void NamespaceBridge::Run() {
    for (;;) {
        // watched is rebuilt each round: index 0 is the wake pipe, then one entry per entrance in
        // order, then two per connection, side 0 before side 1.
        std::vector<pollfd> watched = {{wake[0], POLLIN, 0}};
        for (const auto& entrance : entrances) watched.push_back({entrance->fd, POLLIN, 0});
        for (const auto& connection : connections) {
            for (int i = 0; i < 2; ++i) {
                // Read a side only once the other has taken what it said before.
                const auto& self = connection->side[i];
                const auto& other = connection->side[1 - i];
                const short events = static_cast<short>((other.pending.empty() ? POLLIN : 0) |
                                                         (self.pending.empty() ? 0 : POLLOUT));
                watched.push_back({self.fd, events, 0});
            }
        }
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents) return;
        size_t at = 1;
        for (const auto& entrance : entrances) {
            if (watched[at++].revents & POLLIN) Accept(*entrance);
        }
        // Connections accepted in this round are appended after the polled ones and have no entry
        // in watched; the loop stops at the last polled entry, and the new connections are watched
        // from the next round.
        for (size_t c = 0; at < watched.size(); ++c) {
            for (int i = 0; i < 2; ++i) connections[c]->Pump(i, watched[at++].revents);
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const auto& connection) { return connection->over; }),
                          connections.end());
    }
}

}  // namespace Zento::Testing

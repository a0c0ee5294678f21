/*
 * Loopback TCP helpers that find a free port, probe whether a port accepts connections, and hold
 * ports that never answer. UnansweringPort keeps its listener and filler sockets open for its
 * whole lifetime.
 */
#include "test_support/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Zento::Testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Returns 0 on any failure. The port is released when fd closes, so another process may take
    // it before the caller binds it.
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool LoopbackPortOpen(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address = Loopback(port);
    // A blocking connect: a port with no listener is refused at once, so this returns false
    // quickly when nothing listens.
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

UnansweringPort::UnansweringPort(Kind kind, uint16_t wanted) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    const int yes = 1;
    // SO_REUSEADDR lets a wanted port be bound again right after a server there stopped.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = Loopback(wanted);
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection; once it is there, the kernel drops further attempts.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, kind == Deaf ? 0 : 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    if (kind == Deaf) {
        for (int i = 0; i < 2; ++i) {
            // Non-blocking fillers let connect return at once instead of waiting on a queue that
            // will not answer.
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (filler < 0) return;
            fillers.push_back(filler);
            connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        usleep(100 * 1000);  // the first filler's handshake completes and fills the queue
    }
    // port is set only here, so it stays 0 when any step above fails.
    port = ntohs(address.sin_port);
}

UnansweringPort::~UnansweringPort() {
    for (const int filler : fillers) close(filler);
    if (listener >= 0) close(listener);
}

}  // namespace Zento::Testing

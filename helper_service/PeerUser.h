// Which local user holds the other end of a loopback TCP connection. The kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6 of this process's network namespace) list every socket with its
// owner; the peer's socket is the one whose local end is the peer's address and port and whose
// remote end is ours.
#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace KvHelper {

struct TcpEndpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The owner of the socket at peer connected to local; nothing when no table lists it.
std::optional<uid_t> PeerUser(const TcpEndpoint& peer, const TcpEndpoint& local);

// The same search in the text of one table (the format of /proc/net/tcp or tcp6).
std::optional<uid_t> PeerUserInTable(const QByteArray& table, const TcpEndpoint& peer, const TcpEndpoint& local);

}  // namespace KvHelper

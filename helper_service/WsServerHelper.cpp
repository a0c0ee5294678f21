/*
 * Accepts loopback TCP connections itself and checks each peer's user through PeerUser against the
 * effective uid read at construction. Only then is the socket handed to QWebSocketServer for its
 * handshake. The owner's sockets wait in handshaking, keyed by peer port, under a timeout until
 * onNewConnection receives the finished WebSocket. Origin checks run synchronously inside the
 * server's authentication signal. start writes the chosen port to the configuration file.
 */
#include "helper_service/WsServerHelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QWebSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketCorsAuthenticator>

#include <unistd.h>

#include "helper_service/CfgManager.h"
#include "helper_service/PeerUser.h"
#include "helper_service/WsHelper.h"

namespace KvHelper {

WsServerHelper* WsServerHelper::instance() {
    static WsServerHelper* helper = new WsServerHelper(QCoreApplication::instance());
    return helper;
}

WsServerHelper::WsServerHelper(QObject* parent)
    : QObject(parent),
      server(QStringLiteral("kvHelperService"), QWebSocketServer::NonSecureMode),
      origins(OriginPolicy::FromEnvironment()),
      owner(geteuid()) {
    // A direct connection, so the verdict is set on the authenticator before the emission returns.
    connect(&server, &QWebSocketServer::originAuthenticationRequired, this,
            &WsServerHelper::onOriginAuthenticationRequired, Qt::DirectConnection);
}

bool WsServerHelper::listen() {
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    // Tries ports 10340 to 10359 in order; when all are taken, port 0 lets the system choose one.
    for (quint16 candidate = kFirstPort; candidate < kPortLimit; ++candidate)
        if (listener.listen(loopback, candidate)) return true;
    return listener.listen(loopback, 0);
}

bool WsServerHelper::start() {
    if (!listen()) return false;
    // Connected only after listening has succeeded.
    connect(&listener, &QTcpServer::newConnection, this, &WsServerHelper::onTcpConnection);
    connect(&server, &QWebSocketServer::newConnection, this, &WsServerHelper::onNewConnection);
    // port() reads the listener's actual port, so a port the system chose is the one written.
    CfgManager::instance()->writePort(port());
    return true;
}

void WsServerHelper::onTcpConnection() {
    // Handles every pending connection in one call, since one signal can stand for several.
    while (QTcpSocket* socket = listener.nextPendingConnection()) {
        const TcpEndpoint peer{socket->peerAddress(), socket->peerPort()};
        const std::optional<uid_t> user = PeerUser(peer, {socket->localAddress(), socket->localPort()});
        // An empty result also differs from owner, so a socket that no table lists is refused as
        // well.
        if (user != owner) {
            // Not a word back, not even a handshake: the socket is simply closed.
            qWarning().noquote() << "Refused a connection from" << (user ? QStringLiteral("user %1").arg(*user)
                                                                         : QStringLiteral("an unknown user"))
                                 << "at port" << peer.port;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Removes the entry only if it still points to this socket, since a later connection from
        // the same port may have replaced it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, port = peer.port] {
            if (handshaking.value(port) == socket) handshaking.remove(port);
        });
        handshaking.insert(peer.port, socket);
        // The socket is the timer's context, so the timer is dropped with the socket. It aborts
        // only if the entry still maps to this socket, meaning the handshake neither finished nor
        // disconnected.
        QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket, port = peer.port] {
            if (handshaking.value(port) != socket) return;
            handshaking.remove(port);
            socket->abort();
        });
        server.handleConnection(socket);
    }
}

void WsServerHelper::onNewConnection() {
    QWebSocket* socket = server.nextPendingConnection();
    if (!socket) return;
    // The handshake is done; removing the entry disarms the timeout for this peer port.
    handshaking.remove(socket->peerPort());
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    WsHelper::instance()->setSocket(socket);
}

void WsServerHelper::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator) {
    // Returning without calling setAllowed leaves the authenticator's default, which accepts the
    // handshake.
    if (origins.allows(authenticator->origin())) return;
    qWarning().noquote() << "Refused a connection from origin" << authenticator->origin();
    authenticator->setAllowed(false);
}

}  // namespace KvHelper

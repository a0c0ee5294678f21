// WsServerHelper: the helper's WebSocket server on the loopback interface. It takes the first free
// port from 10340 up to 10359, else one the system picks, tells the shell that port through the
// configuration file, and hands each accepted client to WsHelper. Only processes of the user the
// helper runs as may connect: any other local user's connection is closed before its handshake is
// read. Handshakes from web pages whose origin is not allowed are refused (OriginPolicy); incoming
// messages are limited in size.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketServer>

#include <sys/types.h>

#include "helper_service/OriginPolicy.h"

class QWebSocketCorsAuthenticator;

namespace KvHelper {

class WsServerHelper : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kFirstPort = 10340;
    static constexpr quint16 kPortLimit = 10360;  // first port not tried
    // Largest message accepted; a larger one closes the connection with code 1009.
    static constexpr quint64 kMaxMessageBytes = 1024 * 1024;
    // An accepted connection whose handshake has not completed by then is closed.
    static constexpr int kHandshakeTimeoutMs = 10000;

    static WsServerHelper* instance();

    // Listens, subscribes to new connections and writes the configuration file. False when no port
    // could be opened at all.
    bool start();
    quint16 port() const { return listener.serverPort(); }

private:
    explicit WsServerHelper(QObject* parent);
    bool listen();
    void onTcpConnection();
    void onNewConnection();
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator);

    // Accepts the TCP connections; those of the owner are handed to server for their handshake.
    QTcpServer listener;
    QWebSocketServer server;
    const OriginPolicy origins;
    const uid_t owner;
    // Connections of the owner in their handshake, by the peer's port.
    QHash<quint16, QPointer<QTcpSocket>> handshaking;
};

}  // namespace KvHelper

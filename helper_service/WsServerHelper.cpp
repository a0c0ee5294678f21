#include "helper_service/WsServerHelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include "helper_service/CfgManager.h"
#include "helper_service/WsHelper.h"

namespace KvHelper {

WsServerHelper* WsServerHelper::instance() {
    static WsServerHelper* helper = new WsServerHelper(QCoreApplication::instance());
    return helper;
}

WsServerHelper::WsServerHelper(QObject* parent)
    : QObject(parent),
      server(QStringLiteral("kvHelperService"), QWebSocketServer::NonSecureMode),
      origins(OriginPolicy::FromEnvironment()) {
    connect(&server, &QWebSocketServer::originAuthenticationRequired, this,
            &WsServerHelper::onOriginAuthenticationRequired, Qt::DirectConnection);
}

bool WsServerHelper::listen() {
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    for (quint16 candidate = kFirstPort; candidate < kPortLimit; ++candidate)
        if (server.listen(loopback, candidate)) return true;
    return server.listen(loopback, 0);
}

bool WsServerHelper::start() {
    if (!listen()) return false;
    connect(&server, &QWebSocketServer::newConnection, this, &WsServerHelper::onNewConnection);
    CfgManager::instance()->writePort(port());
    return true;
}

void WsServerHelper::onNewConnection() {
    QWebSocket* socket = server.nextPendingConnection();
    if (!socket) return;
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    WsHelper::instance()->setSocket(socket);
}

void WsServerHelper::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator) {
    if (origins.allows(authenticator->origin())) return;
    qWarning().noquote() << "Refused a connection from origin" << authenticator->origin();
    authenticator->setAllowed(false);
}

}  // namespace KvHelper

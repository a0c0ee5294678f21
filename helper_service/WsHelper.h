// WsHelper: the helper's side of the shell's WebSocket connection. Every message, both ways, is one
// text frame holding {"key": command, "value": text or object}. An incoming message is handed to the
// handlers through one of two signals, by the kind of its value; handlers answer through the two
// send operations, which go to the latest connected client. Closing a connection ends the process.
// Everything here runs on the main thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebSocket;

namespace KvHelper {

class WsHelper : public QObject {
    Q_OBJECT

public:
    static WsHelper* instance();

    // Makes socket the target of all replies and listens to its messages and its disconnection.
    // An earlier socket stays open and subscribed.
    void setSocket(QWebSocket* socket);
    // Both drop the message silently while no client is connected.
    void sendMainAppTextMessage(const QString& key, const QString& value);
    void sendMainAppObjMessage(const QString& key, const QJsonObject& value);

    // Routes one incoming text frame. Text that is not a JSON object is ignored.
    void handleTextMessage(const QString& message);

signals:
    // A message whose value is a JSON string.
    void sig_MainAppTextMessage(const QString& key, const QString& vlaue);
    // Any other message; a value that is not an object (or is missing) arrives as an empty object.
    void sig_MainAppObjMessage(const QString& key, const QJsonObject& vlaue);

private:
    explicit WsHelper(QObject* parent);
    void send(const QJsonObject& message);

    QPointer<QWebSocket> socket;
};

}  // namespace KvHelper

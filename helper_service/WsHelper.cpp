/*
 * A process-wide object, owned by the application, that links the WebSocket to the handlers.
 * setSocket points replies at the newest socket and routes its text frames to handleTextMessage.
 * That method parses the JSON and emits one of two signals depending on the type of the value.
 * send writes compact JSON back. The disconnection of any socket given to setSocket quits the
 * application.
 */
#include "helper_service/WsHelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QWebSocket>

namespace KvHelper {

WsHelper* WsHelper::instance() {
    // Made on the first call and parented to the application object, so that object must already
    // exist and deletes it at exit.
    static WsHelper* helper = new WsHelper(QCoreApplication::instance());
    return helper;
}

WsHelper::WsHelper(QObject* parent) : QObject(parent) {}

void WsHelper::setSocket(QWebSocket* newSocket) {
    socket = newSocket;
    // Set for every socket passed in, so the disconnection of an earlier socket quits the
    // application as well.
    connect(newSocket, &QWebSocket::disconnected, this, [] {
        qDebug() << "Disconnected";
        QCoreApplication::quit();
    });
    connect(newSocket, &QWebSocket::textMessageReceived, this, &WsHelper::handleTextMessage);
}

void WsHelper::handleTextMessage(const QString& message) {
    qDebug().noquote() << "Received message:" << message;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject()) return;
    const QJsonObject object = document.object();
    // A missing or non-string key becomes an empty string, which no handler matches.
    const QString key = object.value(QStringLiteral("key")).toString();
    const QJsonValue value = object.value(QStringLiteral("value"));
    // A number, array, boolean, null or missing value reaches the object signal as an empty
    // object.
    if (value.isString())
        emit sig_MainAppTextMessage(key, value.toString());
    else
        emit sig_MainAppObjMessage(key, value.toObject());
}

void WsHelper::sendMainAppTextMessage(const QString& key, const QString& value) {
    send(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

void WsHelper::sendMainAppObjMessage(const QString& key, const QJsonObject& value) {
    send(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

void WsHelper::send(const QJsonObject& message) {
    // The QPointer becomes null once the socket is deleted, so a deleted socket is skipped as well
    // as one that is no longer valid.
    if (!socket || !socket->isValid()) return;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    qDebug().noquote() << "sendMessage:" << text;
    socket->sendTextMessage(text);
}

}  // namespace KvHelper

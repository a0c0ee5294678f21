// What the kvHelper suites share: the real program started as a child process in a private folder,
// a WebSocket client that waits for replies with timeouts, and a network namespace of the test's
// own so that several suites can take the fixed port range at once.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support/ChildProcess.h"
#include "test_support/TempDir.h"

// Readable failure messages for Qt values.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QJsonObject& object, std::ostream* out);

namespace KvHelper::Testing {

using namespace std::chrono_literals;

// Moves this process into a new network namespace with only the loopback interface, up. Every
// child started later shares it. Call first thing in main. False (the namespace stays the shared
// one) when the system does not allow it.
bool EnterPrivateLoopback();

// Runs Qt's event loop until condition holds or timeout passes; true when it held.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The kvHelper program, started with logPath and userDataPath in a private folder unless the
// arguments say otherwise, and stopped with the object.
class KvHelperProcess {
public:
    KvHelperProcess();
    ~KvHelperProcess();

    // Starts kvHelper with arguments (default: logPath=<Logs()> userDataPath=<UserData()>) in the
    // working folder cwd (default: WorkDir()), with extra environment. It does not wait.
    bool Start(std::optional<std::vector<std::string>> arguments = std::nullopt,
               const std::map<std::string, std::string>& env = {}, const std::string& cwd = {});
    // Starts with the default arguments and waits until the configuration file names a port that
    // accepts connections.
    bool StartAndWait(const std::map<std::string, std::string>& env = {});
    // Waits for the port in configFile to accept connections; 0 when it does not in time.
    quint16 WaitForPort(const std::string& configFile, std::chrono::milliseconds timeout = 15s);

    quint16 Port() const { return port; }
    bool Running() { return process.Running(); }
    pid_t Pid() const { return process.Pid(); }
    // Waits until the process ended; its wait status, or nullopt when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);

    std::string Logs() const { return dir.Path() + "/logs"; }
    std::string UserData() const { return dir.Path() + "/data"; }
    std::string WorkDir() const { return dir.Path() + "/work"; }
    std::string ConfigFile() const { return UserData() + "/kvHelperCfg.json"; }
    // Today's log file and its text.
    std::string LogFile() const;
    std::string LogText() const;
    // What the program printed (Qt's own warnings before the log handler, crashes).
    std::string Output() const;

private:
    Zento::Testing::TempDir dir;
    Zento::Testing::ChildProcess process;
    quint16 port = 0;
};

// A WebSocket client of kvHelper for tests; every wait has a timeout.
class WsTestClient {
public:
    // origin: the Origin header to send; empty sends none.
    explicit WsTestClient(const QString& origin = {});

    // True once the connection is open; false when it was refused or timed out.
    bool Connect(quint16 port, std::chrono::milliseconds timeout = 5s);
    void Send(const QString& text);
    // The next message received (in arrival order) within timeout.
    std::optional<QJsonObject> Next(std::chrono::milliseconds timeout = 10s);
    // Sends text and waits for the next message.
    std::optional<QJsonObject> Ask(const QString& text, std::chrono::milliseconds timeout = 10s);
    // Sends {"key": key, "value": value}.
    std::optional<QJsonObject> Ask(const QString& key, const QJsonValue& value, std::chrono::milliseconds timeout = 10s);
    void Close();
    bool WaitClosed(std::chrono::milliseconds timeout = 5s);
    QWebSocketProtocol::CloseCode CloseCode() const { return socket.closeCode(); }
    bool Open() const { return socket.state() == QAbstractSocket::ConnectedState; }

private:
    QWebSocket socket;
    QStringList received;
};

// The message {"key": key, "value": value} as compact JSON text.
QString Message(const QString& key, const QJsonValue& value);

}  // namespace KvHelper::Testing

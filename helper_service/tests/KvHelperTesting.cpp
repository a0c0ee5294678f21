/*
 * The kvHelper suites' shared tools: moving the test into its own network namespace with loopback
 * up, a Qt event pump with a deadline, a wrapper that starts the real program through a shell and
 * polls its configuration file for a listening port, and a WebSocket client that queues incoming
 * text and parses it when asked. Replies reach the client's queue only while PumpUntil runs the
 * event loop, so every wait in the client goes through it.
 */
#include "helper_service/tests/KvHelperTesting.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QJsonDocument>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "helper_service/DailyLog.h"
#include "test_support/Net.h"

// gtest finds these by argument type for failure messages. The quotes make an empty string
// visible.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QJsonObject& object, std::ostream* out) {
    *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace KvHelper::Testing {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The flush result is false when the file could not be opened or written.
    return static_cast<bool>(out.flush());
}

// The current flags of lo are read first and IFF_UP is added, so the other flags stay. Loopback
// starts down in a new network namespace.
bool LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

}  // namespace

bool EnterPrivateLoopback() {
    // A new network namespace alone needs CAP_SYS_ADMIN.
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one, a user namespace of our own gives it.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied.
        // Each map makes the real id root inside the namespace.
        WriteProcFile("/proc/self/setgroups", "deny");
        WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return LoopbackUp();
}

// The condition is checked at least once, even with a zero timeout. The deadline is checked only
// after it, so a condition that holds at the deadline still counts.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

// Start's shell changes into this folder, so it must exist beforehand.
KvHelperProcess::KvHelperProcess() { std::filesystem::create_directories(WorkDir()); }

KvHelperProcess::~KvHelperProcess() { process.Stop(); }

bool KvHelperProcess::Start(std::optional<std::vector<std::string>> arguments,
                            const std::map<std::string, std::string>& env, const std::string& cwd) {
    // Given arguments replace the defaults entirely, and an empty vector passes none.
    std::vector<std::string> argv = {KVHELPER_PROGRAM};
    if (arguments)
        argv.insert(argv.end(), arguments->begin(), arguments->end());
    else
        argv.insert(argv.end(), {"logPath=" + Logs(), "userDataPath=" + UserData()});
    std::filesystem::create_directories(UserData());
    // The working folder is set by a shell that then becomes kvHelper.
    std::string command = "cd '" + (cwd.empty() ? WorkDir() : cwd) + "' && exec";
    for (const auto& word : argv) command += " '" + word + "'";
    return process.Start({"sh", "-c", command}, env, dir.Path() + "/output.txt");
}

quint16 KvHelperProcess::WaitForPort(const std::string& configFile, std::chrono::milliseconds timeout) {
    // The port is reset so that a value from an earlier start is never returned.
    port = 0;
    Zento::Testing::WaitUntil(
        [&] {
            // The file is read again on each poll. A missing or half-written file parses to an
            // empty object, which gives 0.
            const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(Zento::Testing::ReadFile(configFile)));
            const int listed = document.object().value(QStringLiteral("port")).toInt();
            // The port counts only once it accepts connections, since the file may name it before
            // the program listens.
            if (listed > 0 && Zento::Testing::LoopbackPortOpen(static_cast<uint16_t>(listed)))
                port = static_cast<quint16>(listed);
            // The wait ends early when the program has exited.
            return port != 0 || !process.Running();
        },
        timeout);
    return port;
}

bool KvHelperProcess::StartAndWait(const std::map<std::string, std::string>& env) {
    return Start(std::nullopt, env) && WaitForPort(ConfigFile()) != 0;
}

std::optional<int> KvHelperProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (!Zento::Testing::WaitUntil([&] { return !process.Running(); }, timeout)) return std::nullopt;
    return process.Stop();
}

std::string KvHelperProcess::LogFile() const {
    // The file name comes from today's date, so a run across midnight reads the new day's file.
    return DailyLog::FileFor(QString::fromStdString(Logs()), QDate::currentDate()).toStdString();
}

std::string KvHelperProcess::LogText() const { return Zento::Testing::ReadFile(LogFile()); }

std::string KvHelperProcess::Output() const { return Zento::Testing::ReadFile(dir.Path() + "/output.txt"); }

WsTestClient::WsTestClient(const QString& origin) : socket(origin) {
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { received << text; });
}

bool WsTestClient::Connect(quint16 port, std::chrono::milliseconds timeout) {
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    // The wait stops on a refused connection too, not only on success.
    PumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState ||
                           socket.state() == QAbstractSocket::UnconnectedState; },
              timeout);
    return Open();
}

void WsTestClient::Send(const QString& text) { socket.sendTextMessage(text); }

std::optional<QJsonObject> WsTestClient::Next(std::chrono::milliseconds timeout) {
    if (!PumpUntil([&] { return !received.isEmpty(); }, timeout)) return std::nullopt;
    // Text that is not a JSON object gives an empty object, not nullopt.
    return QJsonDocument::fromJson(received.takeFirst().toUtf8()).object();
}

std::optional<QJsonObject> WsTestClient::Ask(const QString& text, std::chrono::milliseconds timeout) {
    Send(text);
    return Next(timeout);
}

std::optional<QJsonObject> WsTestClient::Ask(const QString& key, const QJsonValue& value,
                                             std::chrono::milliseconds timeout) {
    return Ask(Message(key, value), timeout);
}

void WsTestClient::Close() { socket.close(); }

bool WsTestClient::WaitClosed(std::chrono::milliseconds timeout) {
    return PumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeout);
}

QString Message(const QString& key, const QJsonValue& value) {
    // Compact output keeps the message on a single line.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}}).toJson(QJsonDocument::Compact));
}

}  // namespace KvHelper::Testing

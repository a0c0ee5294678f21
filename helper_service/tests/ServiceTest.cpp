// kvHelper as the shell meets it: start-up (port choice, configuration file, command line, log),
// the message routing table, the origin check, the message size limit and the end on disconnect.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstring>
#include <filesystem>

#include "helper_service/tests/KvHelperTesting.h"
#include "test_support/x11/TestDesktop.h"

namespace KvHelper::Testing {
namespace {

using Zento::Testing::ReadFile;
using Zento::Testing::TestDesktop;

// Holds 127.0.0.1:port open for listening while it lives.
class PortHolder {
public:
    // The port is bound on loopback and put into listening with a backlog of 1, so the helper
    // finds it busy. held stays false if either bind or listen fails.
    explicit PortHolder(quint16 port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An earlier helper's closed connections may linger on the port.
        const int reuse = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        held = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    }
    ~PortHolder() { close(fd); }
    // Copies are barred because the destructor closes fd, and a copy would close it a second time.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    // The caller asserts on this to tell a port it holds from one that another program already
    // took.
    bool Held() const { return held; }

private:
    int fd;
    bool held = false;
};

// The helper is not started in SetUp, so each test chooses its environment and command line.
class Service : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(desktop.Ready()) << desktop.Problem(); }

    // A fatal assertion inside this function only returns from the function, so callers that need
    // the helper running should not go on past a failure here.
    void StartHelper(const std::map<std::string, std::string>& env = {}) {
        ASSERT_TRUE(helper.StartAndWait(env)) << helper.Output();
    }

    TestDesktop desktop;
    KvHelperProcess helper;
};

struct PortCase {
    const char* name;
    // busyPorts is the number of consecutive ports held by the test, starting at 10340.
    int busyPorts;  // from 10340 up
    int expected;   // 0: a port outside the fixed range
};

class PortChoice : public Service, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortChoice, TakesTheFirstFreePortFromTheRangeElseOneTheSystemPicks) {
    std::vector<std::unique_ptr<PortHolder>> busy;
    // Every port must be held by this test. Otherwise another program would shift which port the
    // helper may pick.
    for (int i = 0; i < GetParam().busyPorts; ++i) {
        busy.push_back(std::make_unique<PortHolder>(static_cast<quint16>(10340 + i)));
        ASSERT_TRUE(busy.back()->Held()) << "port " << 10340 + i << " is taken by someone else";
    }
    StartHelper();
    if (GetParam().expected != 0) {
        EXPECT_EQ(helper.Port(), GetParam().expected);
    } else {
        // The fixed range is the twenty ports 10340..10359, so with all of them held the port must
        // lie outside it.
        EXPECT_TRUE(helper.Port() < 10340 || helper.Port() >= 10360) << helper.Port();
    }
    // The file the shell reads: indented, with a final line break.
    EXPECT_EQ(ReadFile(helper.ConfigFile()), "{\n    \"port\": " + std::to_string(helper.Port()) + "\n}\n");
    // Connecting checks that the port written to the file is the one actually being served.
    WsTestClient client;
    EXPECT_TRUE(client.Connect(helper.Port()));
}

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Ports, PortChoice,
                         ::testing::Values(PortCase{"AllFree", 0, 10340}, PortCase{"FirstTaken", 1, 10341},
                                           PortCase{"AllTwentyTaken", 20, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, LogsDailyAndEndsWhenTheShellDisconnects) {
    StartHelper();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(helper.Port()));
    ASSERT_TRUE(client.Ask(QStringLiteral("storage_getRoot"), QString()));
    client.Close();
    // An empty result means the helper did not exit after the only client closed.
    const auto status = helper.WaitForExit();
    ASSERT_TRUE(status.has_value()) << "kvHelper still runs after the shell closed its connection";
    // WEXITSTATUS is only meaningful after WIFEXITED, so both are tested together.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    // SkipEmptyParts drops the empty piece that follows the final line break.
    const QStringList lines = QString::fromStdString(helper.LogText()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << helper.Output();
    // Every line must carry a timestamp with milliseconds and a level name, followed by an empty
    // file, line and function context.
    const QRegularExpression format(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (Debug|Info|Warning|Critical|Fatal) )"
                       R"(\(File: , Line: 0, Function: \): )"));
    for (const QString& line : lines) EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines.first().endsWith(
        QStringLiteral("Info (File: , Line: 0, Function: ): ============================-----=============================")))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("Debug (File: , Line: 0, Function: ): Received message: "
                                            "{\"key\":\"storage_getRoot\",\"value\":\"\"}")).size() == 1);
    // Only the start of the data array is matched, because the list of roots depends on the
    // machine.
    EXPECT_EQ(lines.filter(QStringLiteral("): sendMessage: {\"key\":\"storage_getRoot\",\"value\":{\"data\":[")).size(), 1);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("): Disconnected"))) << lines.last().toStdString();
}

TEST_F(Service, ReadsItsCommandLineAsKeyValuePairs) {
    // A later key wins, a further "=" cuts the value, a word without "=" means nothing, and without
    // userDataPath the configuration file goes into the working folder.
    const std::string cwd = helper.WorkDir();
    // Start is used instead of StartHelper because, without userDataPath, the configuration file
    // goes into the working folder rather than the usual place.
    ASSERT_TRUE(helper.Start(std::vector<std::string>{"logPath=first", "stray", "logPath=logs=ignored"}));
    ASSERT_NE(helper.WaitForPort(cwd + "/kvHelperCfg.json"), 0) << helper.Output();
    const std::string day = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
    // logPath=logs=ignored gives the value "logs", and this later pair wins over logPath=first.
    EXPECT_TRUE(std::filesystem::exists(cwd + "/logs/kvHelper_" + day + ".log"));
    EXPECT_FALSE(std::filesystem::exists(cwd + "/first"));
    EXPECT_FALSE(std::filesystem::exists(cwd + "/logs=ignored"));
}

TEST_F(Service, WithoutALogFolderWritesNoLog) {
    ASSERT_TRUE(helper.Start(std::vector<std::string>{"userDataPath=" + helper.UserData()}));
    ASSERT_NE(helper.WaitForPort(helper.ConfigFile()), 0) << helper.Output();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(helper.Port()));
    ASSERT_TRUE(client.Ask(QStringLiteral("storage_getRoot"), QString()));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(helper.WorkDir()))
        files.push_back(entry.path());
    // gtest evaluates the streamed message only on failure, so files.front() is only reached when
    // the list is not empty.
    EXPECT_TRUE(files.empty()) << files.front();
}

// A request that always gets an answer: after a message that gets none, the next reply is this one's.
const QString kProbe = Message(QStringLiteral("screenshot_getColor"), QJsonObject{});

struct RouteCase {
    const char* name;
    QString message;
    QString replyKey;  // empty: no reply
};

// A command answers only when its value has the kind it expects. Malformed JSON, an unknown key or
// a bad window handle draw no reply, and the helper must survive all of them.
TEST_F(Service, RoutesByKeyAndKindOfValue) {
    StartHelper();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(helper.Port()));
    // Screen index 0 at point (0,0) is a valid point, so this getColor request gets a reply.
    const QJsonObject origin{{QStringLiteral("screenIndex"), 0}, {QStringLiteral("x"), 0}, {QStringLiteral("y"), 0}};
    const RouteCase cases[] = {
        {"text command with text", Message(QStringLiteral("storage_getRoot"), QString()), QStringLiteral("storage_getRoot")},
        {"text command without value", QStringLiteral(R"({"key":"storage_getRoot"})"), {}},
        {"text command with object", Message(QStringLiteral("storage_getRoot"), QJsonObject{}), {}},
        {"text command with number", QStringLiteral(R"({"key":"storage_getRoot","value":1})"), {}},
        {"object command with object", Message(QStringLiteral("screenshot_getColor"), origin), QStringLiteral("screenshot_getColor")},
        {"object command with number", QStringLiteral(R"({"key":"screenshot_getColor","value":7})"), QStringLiteral("screenshot_getColor")},
        {"object command with text", Message(QStringLiteral("audio_volume"), QStringLiteral("getVolume")), {}},
        {"unknown key", Message(QStringLiteral("no_such_command"), QString()), {}},
        {"key not a string", QStringLiteral(R"({"key":5,"value":""})"), {}},
        {"array", QStringLiteral(R"(["storage_getRoot",""])"), {}},
        {"not JSON", QStringLiteral("storage_getRoot"), {}},
        {"empty", QString(), {}},
        {"truncated", QStringLiteral(R"({"key":"storage_getRoot","value":")"), {}},
        {"handle not a number", Message(QStringLiteral("windowOper_showWindow"), QStringLiteral("window")), {}},
        {"negative handle", Message(QStringLiteral("windowOper_showWindow"), QStringLiteral("-5")), {}},
        {"huge handle", Message(QStringLiteral("windowOper_showWindow"), QStringLiteral("99999999999999999999")), {}},
        {"handle of no window", Message(QStringLiteral("windowOper_showWindow"), QStringLiteral("12345")), {}},
        {"screen stop", Message(QStringLiteral("screenshot_stop"), QString()), {}},
    };
    // Every case is followed by the probe. When a case draws no reply, the first reply is the
    // probe's, which is white because no screenshot is held. When it does reply, a second Next
    // consumes the probe's reply, keeping the two streams in step.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(c.message);
        client.Send(kProbe);
        const auto reply = client.Next();
        ASSERT_TRUE(reply) << "no reply; kvHelper output: " << helper.Output();
        if (c.replyKey.isEmpty()) {
            EXPECT_EQ(*reply, (QJsonObject{{QStringLiteral("key"), QStringLiteral("screenshot_getColor")},
                                           {QStringLiteral("value"), QStringLiteral("#ffffff")}}));
            continue;
        }
        EXPECT_EQ(reply->value(QStringLiteral("key")).toString(), c.replyKey);
        ASSERT_TRUE(client.Next()) << "the probe got no reply";
    }
    EXPECT_TRUE(helper.Running());
}

// What a WebSocket client running as another user meets at the helper's port.
enum class Meeting { Upgraded, ClosedWithoutAWord, HttpRefusal, Silence, NoConnection, Answered };

// Connects from a forked child that first becomes user uid, sends a handshake with origin (none when
// empty) and, once upgraded, one storage_getRoot request. Only system calls run in the child.
Meeting MeetAs(uid_t uid, quint16 port, const std::string& origin) {
    // The handshake key is fixed, because the child reads only the HTTP status code back.
    std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // An empty origin sends no Origin header, as a native client would.
    if (!origin.empty()) handshake += "Origin: " + origin + "\r\n";
    handshake += "\r\n";
    // A masked text frame (mask 0) with the request.
    const std::string request = R"({"key":"storage_getRoot","value":""})";
    // 0x81 is a final text frame. The second byte sets the mask bit and holds the length, 36,
    // which fits in 7 bits. The four zero mask bytes leave the payload unchanged.
    std::string frame = {'\x81', static_cast<char>(0x80 | request.size()), 0, 0, 0, 0};
    frame += request;
    // The forked child changes its user, so the test process itself keeps its own uid.
    const pid_t child = fork();
    if (child == 0) {
        auto readSome = [](int fd, char* buffer, size_t size) -> ssize_t {
            pollfd waiting{fd, POLLIN, 0};
            // A timeout returns -2, which is kept apart from read's own -1 so that silence is
            // reported on its own.
            if (poll(&waiting, 1, 3000) <= 0) return -2;
            return read(fd, buffer, size);
        };
        // Groups and gid must be dropped before setuid, because afterwards the process may no
        // longer change them. Exit code 100 matches no Meeting value.
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Each outcome leaves the child as its exit code, which the parent turns back into a
        // Meeting.
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(int(Meeting::NoConnection));
        if (write(fd, handshake.data(), handshake.size()) != ssize_t(handshake.size())) _exit(int(Meeting::ClosedWithoutAWord));
        char buffer[4096];
        const ssize_t got = readSome(fd, buffer, sizeof buffer);
        if (got == -2) _exit(int(Meeting::Silence));
        if (got <= 0) _exit(int(Meeting::ClosedWithoutAWord));
        // In "HTTP/1.1 101" the status code starts at offset 9, so fewer than 12 bytes cannot hold
        // it.
        if (got < 12 || std::memcmp(buffer + 9, "101", 3) != 0) _exit(int(Meeting::HttpRefusal));
        if (write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) _exit(int(Meeting::Upgraded));
        _exit(int(readSome(fd, buffer, sizeof buffer) > 0 ? Meeting::Answered : Meeting::Upgraded));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal maps to 200, which matches no expected Meeting.
    return static_cast<Meeting>(WIFEXITED(status) ? WEXITSTATUS(status) : 200);
}

TEST_F(Service, ServesOnlyItsOwnUserAndPagesOfAllowedOrigins) {
    StartHelper({{"ZENTO_KVHELPER_ORIGINS", "http://localhost:3000, app://shell"}});
    // The shell: it stays connected and keeps getting its replies whoever else knocks.
    WsTestClient shell;
    ASSERT_TRUE(shell.Connect(helper.Port()));
    const uid_t nobody = 65534;
    const struct {
        const char* name;
        uid_t uid;
        std::string origin;
        Meeting expected;
    } others[] = {
        {"another user", nobody, "", Meeting::ClosedWithoutAWord},
        {"another user with the shell's origin", nobody, "file://", Meeting::ClosedWithoutAWord},
        {"another user with an allowed origin", nobody, "http://localhost:3000", Meeting::ClosedWithoutAWord},
        {"the same user from a web page", getuid(), "https://example.com", Meeting::HttpRefusal},
        {"the same user from a page of a neighbouring port", getuid(), "http://localhost:3001", Meeting::HttpRefusal},
        {"the same user from a sandboxed page", getuid(), "null", Meeting::HttpRefusal},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        // Another user is cut off before any HTTP reply, while the same user with an origin not
        // allowed gets an HTTP refusal.
        EXPECT_EQ(int(MeetAs(other.uid, helper.Port(), other.origin)), int(other.expected));
        // Neither is the shell going away: the helper keeps serving the shell alone.
        ASSERT_TRUE(helper.Running());
        EXPECT_TRUE(shell.Open());
        const auto reply = shell.Ask(kProbe, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(QStringLiteral("key")).toString(), QStringLiteral("screenshot_getColor"));
    }
    const std::string log = helper.LogText();
    EXPECT_NE(log.find("Refused a connection from user 65534"), std::string::npos) << log;
    EXPECT_NE(log.find("Refused a connection from origin https://example.com"), std::string::npos);
    // The shell sent only probes, so any storage_getRoot in the log could only come from a refused
    // peer.
    EXPECT_EQ(log.find("storage_getRoot"), std::string::npos) << "a refused peer's request was read";

    // The pages the shell may use, and native clients without an origin, are accepted. Each stays
    // open: the first accepted client that leaves ends the helper.
    std::vector<std::unique_ptr<WsTestClient>> accepted;
    for (const QString& origin : {QString(), QStringLiteral("file://"), QStringLiteral("http://localhost:3000"),
                                  QStringLiteral("APP://shell/")}) {
        SCOPED_TRACE(origin.toStdString());
        accepted.push_back(std::make_unique<WsTestClient>(origin));
        ASSERT_TRUE(accepted.back()->Connect(helper.Port()));
        EXPECT_TRUE(accepted.back()->Ask(kProbe));
    }
}

TEST_F(Service, ClosesTheConnectionOnAMessageAboveTheLimit) {
    StartHelper();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(helper.Port()));
    // A large message under the limit is served.
    const auto served = client.Ask(Message(QStringLiteral("storage_getRoot"), QString(512 * 1024, QLatin1Char('x'))));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->value(QStringLiteral("key")).toString(), QStringLiteral("storage_getRoot"));

    client.Send(Message(QStringLiteral("storage_getRoot"), QString(2 * 1024 * 1024, QLatin1Char('x'))));
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.CloseCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The closed client was the only one, so its end stops the helper.
    EXPECT_TRUE(helper.WaitForExit().has_value());
}

}  // namespace
}  // namespace KvHelper::Testing

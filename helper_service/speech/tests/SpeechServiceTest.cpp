// Live subtitles end to end: the real kvHelper on a private X desktop and a private sound server
// whose microphone is fed speech by espeak-ng, talking to the development speech service over TLS;
// the test is the shell on the helper's WebSocket.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "helper_service/tests/KvHelperTesting.h"
#include "test_support/Net.h"
#include "test_support/PulseAudioServer.h"
#include "test_support/x11/TestDesktop.h"

#ifndef SPEECH_SERVICE_SCRIPT
#error "SPEECH_SERVICE_SCRIPT names the development speech service"
#endif

namespace KvHelper::Testing {
namespace {

using Zento::Testing::ChildProcess;
using Zento::Testing::TempDir;
using Zento::Testing::TestDesktop;
using Zento::Testing::WaitUntil;

const char* const kMorning = "good morning everyone";
const char* const kBooks = "please open your books to page ten";
// A request that always gets an answer.
const QString kProbeColour = Message(QStringLiteral("screenshot_getColor"), QJsonObject{});

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Word error rate of heard against said (edit distance over words / words said).
double WordErrorRate(const QString& said, const QString& heard) {
    const QStringList a = said.split(' ', Qt::SkipEmptyParts);
    const QStringList b = heard.split(' ', Qt::SkipEmptyParts);
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (int i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (int j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (int i = 1; i <= a.size(); ++i)
        for (int j = 1; j <= b.size(); ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return a.isEmpty() ? 0 : static_cast<double>(d[a.size()][b.size()]) / a.size();
}

// The development speech service on a free loopback port.
class SpeechService {
public:
    // stateDir: where it keeps its certificates (default: a folder of its own).
    explicit SpeechService(const std::vector<std::string>& extra = {}, const std::string& stateDir = {})
        : state(stateDir.empty() ? dir.Path() : stateDir) {
        std::vector<std::string> argv = {"/usr/bin/python3", SPEECH_SERVICE_SCRIPT, "--state-dir", state};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const std::string settings = state + "/speech.json";
        if (!process.Start(argv, {}, dir.Path() + "/service.log") ||
            !WaitUntil([&] { return std::filesystem::exists(settings); }, 30s)) {
            return;
        }
        std::ifstream in(settings);
        std::stringstream text;
        text << in.rdbuf();
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
        host = object.value("host").toString().toStdString();
        ca = object.value("ca").toString().toStdString();
    }

    bool Ready() const { return !host.empty(); }
    std::map<std::string, std::string> HelperEnv() const {
        return {{"ZENTO_SPEECH_HOST", host}, {"ZENTO_SPEECH_CA_BUNDLE", ca}};
    }
    const std::string& Ca() const { return ca; }

    // What the service received so far (GET /stats).
    QJsonObject Stats() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QString::fromStdString(ca));
        QNetworkRequest request(QUrl(QString::fromStdString("https://" + host + "/stats")));
        request.setSslConfiguration(tls);
        QNetworkReply* reply = network.get(request);
        PumpUntil([&] { return reply->isFinished(); }, 5s);
        const QJsonObject stats = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return stats;
    }

private:
    TempDir dir;
    std::string state;
    ChildProcess process;
    QNetworkAccessManager network;
    std::string host;
    std::string ca;
};

class LiveSubtitles : public ::testing::Test {
protected:
    // A speaker, and a microphone that hears what is played into virt_mic_feed.
    const std::vector<std::string> kSoundSetup = {
        "load-module module-null-sink sink_name=virt_speaker",
        "load-module module-null-sink sink_name=virt_mic_feed rate=16000 channels=1",
        "load-module module-remap-source source_name=virt_mic master=virt_mic_feed.monitor",
        "set-default-sink virt_speaker",
        "set-default-source virt_mic",
    };

    void SetUp() override {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(pulse.Start(kSoundSetup)) << pulse.Error();
    }

    // A second of a square wave of amplitude 10000, whose level reads 100.
    std::string Tone() {
        const std::string tone = files.Path() + "/tone.wav";
        EXPECT_TRUE(Shell("sox -D -n -r 16000 -c 1 -b 16 '" + tone + "' synth 1 square 250 vol 0.30518"));
        return tone;
    }

    // Reads level notifications until enough says so (true) or timeout passes (false). Every level
    // is a text of digits.
    bool Levels(std::chrono::milliseconds timeout, const std::function<bool(int)>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<QJsonObject> message = shell.Next(1s);
            if (!message || message->value("key").toString() != "speech_translation_volume_changed") continue;
            const QString value = message->value("value").toString();
            EXPECT_TRUE(std::regex_match(value.toStdString(), std::regex("[0-9]+"))) << value.toStdString();
            if (enough(value.toInt())) return true;
        }
        return false;
    }
    bool Loud(std::chrono::milliseconds timeout) {
        int loud = 0;
        return Levels(timeout, [&](int level) { return level >= 97 && level <= 103 && ++loud >= 5; });
    }

    // The helper's log lines that are warnings.
    int Warnings() {
        const std::string log = helper.LogText();
        int count = 0;
        for (size_t at = log.find("] Warning ("); at != std::string::npos; at = log.find("] Warning (", at + 1)) ++count;
        return count;
    }

    // A 16 kHz mono WAV of espeak-ng saying text followed by a second of silence.
    std::string Speech(const std::string& text, const std::string& name) {
        const std::string raw = files.Path() + "/" + name + "-22k.wav";
        const std::string out = files.Path() + "/" + name + ".wav";
        EXPECT_TRUE(Shell("espeak-ng -w '" + raw + "' '" + text + "'"));
        EXPECT_TRUE(Shell("sox '" + raw + "' -r 16000 -c 1 -b 16 '" + out + "' pad 0 1"));
        return out;
    }

    // Plays file into the microphone, thirty times over, until Quiet().
    void Say(const std::string& file) {
        speaker.Stop();
        const std::string looped = file + ".looped.wav";
        ASSERT_TRUE(Shell("sox '" + file + "' '" + looped + "' repeat 29"));
        ASSERT_TRUE(speaker.Start({"paplay", "-d", "virt_mic_feed", looped}));
    }
    void Quiet() { speaker.Stop(); }

    // Starts kvHelper with env and connects to it as the shell.
    void StartHelper(const std::map<std::string, std::string>& env) {
        ASSERT_TRUE(helper.StartAndWait(env)) << helper.Output();
        ASSERT_TRUE(shell.Connect(helper.Port()));
    }

    // The recognition notifications received within timeout until one satisfies stop.
    std::vector<QJsonObject> Notifications(const std::function<bool(const QJsonObject&)>& stop,
                                           std::chrono::milliseconds timeout) {
        std::vector<QJsonObject> seen;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::optional<QJsonObject> message = shell.Next(left);
            if (!message) break;
            if (message->value("key").toString() != "speech_translation_updateRecognitionText") continue;
            seen.push_back(message->value("value").toObject());
            if (stop(seen.back())) break;
        }
        return seen;
    }

    static bool IsFinal(const QJsonObject& item) { return item.value("status").toInt() == 3; }

    // What to look at when no text arrived: the helper's log and output, and what the service got.
    std::string Report(SpeechService& service) {
        const std::string log = helper.LogText();
        return "service stats: " + QJsonDocument(service.Stats()).toJson(QJsonDocument::Compact).toStdString() +
               "\nspeaker running: " + (speaker.Running() ? "yes" : "no") +
               "\nhelper output:\n" + helper.Output() + "\nhelper log (last 6000 bytes):\n" +
               log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }

    TestDesktop desktop;
    Zento::Testing::PulseAudioServer pulse;
    TempDir files;
    ChildProcess speaker;
    KvHelperProcess helper;
    WsTestClient shell;
};

TEST_F(LiveSubtitles, SpokenSentencesArriveAsPartialThenFinalTextWithTranslation) {
    SpeechService service;
    ASSERT_TRUE(service.Ready());
    const std::string morning = Speech(kMorning, "morning");
    const std::string books = Speech(kBooks, "books");
    StartHelper(service.HelperEnv());
    shell.Send(Message("speech_translation_startRecognition",
                       QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}, {"useDevName", "virt_mic"}}));
    Say(morning);

    // Recognised text is close when at most a third of its words are wrong.
    const std::vector<QJsonObject> first = Notifications(IsFinal, 60s);
    ASSERT_FALSE(first.empty()) << Report(service);
    const QJsonObject final1 = first.back();
    ASSERT_TRUE(IsFinal(final1)) << "no final result";
    EXPECT_LE(WordErrorRate(kMorning, final1.value("srcText").toString()), 1.0 / 3) << final1.value("srcText").toString().toStdString();
    EXPECT_EQ(final1.value("dstText").toString(), QString::fromUtf8("大家早上好"));
    ASSERT_GE(first.size(), 2u) << "no partial result before the final one";
    const QJsonObject partial = first[first.size() - 2];
    EXPECT_EQ(partial.value("status").toInt(), 2);
    EXPECT_EQ(partial.value("id").toInt(), final1.value("id").toInt());
    const QStringList keys = final1.keys();
    EXPECT_EQ(keys, (QStringList{"dstText", "id", "srcText", "status"}));

    // The next sentence is a new utterance with a new id.
    Say(books);
    const std::vector<QJsonObject> next = Notifications(
        [&](const QJsonObject& item) {
            return IsFinal(item) && item.value("id").toInt() != final1.value("id").toInt() &&
                   item.value("srcText").toString() != kMorning;
        },
        60s);
    ASSERT_FALSE(next.empty()) << Report(service);
    EXPECT_TRUE(IsFinal(next.back()));
    EXPECT_GT(next.back().value("id").toInt(), final1.value("id").toInt());
    EXPECT_LE(WordErrorRate(kBooks, next.back().value("srcText").toString()), 1.0 / 3);

    // Stopping sends the end marker to the service.
    shell.Send(Message("speech_translation_stopRecognition", ""));
    EXPECT_TRUE(PumpUntil([&] { return service.Stats().value("endMarkers").toInt() >= 1; }, 10s));
    Quiet();
}

TEST_F(LiveSubtitles, ADroppedConnectionIsReopenedHalfASecondLater) {
    SpeechService service({"--drop-after-frames", "4"});
    ASSERT_TRUE(service.Ready());
    StartHelper(service.HelperEnv());
    Say(Speech(kMorning, "morning"));
    shell.Send(Message("speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "fr"}}));
    QJsonObject stats;
    ASSERT_TRUE(PumpUntil([&] { stats = service.Stats(); return stats.value("connections").toInt() >= 2; }, 30s))
        << QJsonDocument(stats).toJson().toStdString();
    const double dropped = stats.value("closed").toArray().at(0).toDouble();
    const double reopened = stats.value("opened").toArray().at(1).toDouble();
    EXPECT_GE(reopened - dropped, 0.5);
    EXPECT_LT(reopened - dropped, 5.0);
    // Recognition goes on over the new connection.
    const std::vector<QJsonObject> results = Notifications(IsFinal, 60s);
    ASSERT_FALSE(results.empty()) << Report(service);
    EXPECT_TRUE(IsFinal(results.back()));
    Quiet();
}

TEST_F(LiveSubtitles, AServiceWithAnUntrustedCertificateGetsNoAudio) {
    SpeechService service;
    SpeechService stranger;  // its CA is what the helper trusts instead
    ASSERT_TRUE(service.Ready() && stranger.Ready());
    std::map<std::string, std::string> env = service.HelperEnv();
    env["ZENTO_SPEECH_CA_BUNDLE"] = stranger.Ca();
    StartHelper(env);
    Say(Speech(kMorning, "morning"));
    shell.Send(Message("speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}}));
    EXPECT_TRUE(PumpUntil([&] { return helper.LogText().find("QWebSocket::sslErrors:") != std::string::npos; }, 20s))
        << helper.LogText();
    EXPECT_TRUE(Notifications([](const QJsonObject&) { return true; }, 3s).empty());
    const QJsonObject stats = service.Stats();
    EXPECT_EQ(stats.value("connections").toInt(), 0);
    EXPECT_EQ(stats.value("audioBytes").toInt(), 0);
    Quiet();
}

TEST_F(LiveSubtitles, MicrophoneListAndLevelTest) {
    SpeechService service;
    StartHelper(service.HelperEnv());
    const std::optional<QJsonObject> list = shell.Ask("speech_translation_getAudioDevList", "");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value("key").toString(), "speech_translation_updateAudioDevList");
    const QJsonArray names = list->value("value").toObject().value("list").toArray();
    EXPECT_TRUE(names.contains("virt_mic")) << QJsonDocument(names).toJson().toStdString();
    shell.Send(Message("speech_translation_setAudioDev", "virt_mic"));

    // Levels arrive as texts of digits; silence reads 0, a square wave of amplitude 10000 reads 100.
    shell.Send(Message("speech_translation_startVolumnTest", ""));
    shell.Send(Message("speech_translation_startVolumnTest", ""));  // a restart, not a second test
    int silent = 0;
    EXPECT_TRUE(Levels(20s, [&](int level) { return level == 0 && ++silent >= 5; }));
    // One capture of the microphone by a client, not two (the remapping module has one of its own).
    std::string captures;
    ASSERT_TRUE(pulse.Pactl({"list", "short", "source-outputs"}, &captures));
    EXPECT_EQ(QString::fromStdString(captures).count(QStringLiteral("protocol-native.c")), 1) << captures;

    Say(Tone());
    EXPECT_TRUE(Loud(30s));

    // A microphone plugged in: the shell hears of it unasked.
    ASSERT_TRUE(pulse.Pactl({"load-module", "module-remap-source", "source_name=usb_mic", "master=virt_mic_feed.monitor"}));
    std::optional<QJsonObject> update;
    EXPECT_TRUE(PumpUntil([&] {
        const std::optional<QJsonObject> message = shell.Next(100ms);
        if (message && message->value("key").toString() == "speech_translation_updateAudioDevList") update = message;
        return update.has_value();
    }, 15s));
    if (update) {
        const QJsonArray now = update->value("value").toObject().value("list").toArray();
        EXPECT_TRUE(now.contains("usb_mic") && now.contains("virt_mic")) << QJsonDocument(now).toJson().toStdString();
    }
    shell.Send(Message("speech_translation_stopVolumnTest", ""));
    Quiet();
}

// The sound server goes away and comes back while the microphone is in use: the helper lives on and
// captures again without being asked, and does not flood its log.
struct RestartCase {
    const char* name;
    bool recognition;  // else the level test
};

class SoundServerRestart : public LiveSubtitles, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(SoundServerRestart, TheHelperLivesAndCaptureResumes) {
    SpeechService service;
    ASSERT_TRUE(service.Ready());
    StartHelper(service.HelperEnv());
    const std::string sound = GetParam().recognition ? Speech(kMorning, "morning") : Tone();
    int lastId = -1;
    // Capture works: a final result newer than the last one, or loud levels.
    auto captureWorks = [&]() {
        Say(sound);
        if (!GetParam().recognition) return Loud(30s);
        const std::vector<QJsonObject> seen =
            Notifications([&](const QJsonObject& item) { return IsFinal(item) && item.value("id").toInt() > lastId; }, 60s);
        if (seen.empty() || !IsFinal(seen.back()) || seen.back().value("id").toInt() <= lastId) return false;
        lastId = seen.back().value("id").toInt();
        return true;
    };
    if (GetParam().recognition) {
        shell.Send(Message("speech_translation_startRecognition",
                           QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}, {"useDevName", "virt_mic"}}));
    } else {
        shell.Send(Message("speech_translation_setAudioDev", "virt_mic"));
        shell.Send(Message("speech_translation_startVolumnTest", ""));
    }
    ASSERT_TRUE(captureWorks()) << Report(service);

    Quiet();
    pulse.Stop(false);
    // Some seconds without a sound server, long enough for the helper to try again and again.
    PumpUntil([] { return false; }, 6s);
    ASSERT_TRUE(helper.Running()) << helper.Output();
    ASSERT_TRUE(pulse.Start(kSoundSetup)) << pulse.Error();
    EXPECT_TRUE(captureWorks()) << Report(service);
    EXPECT_TRUE(helper.Running()) << helper.Output();
    EXPECT_TRUE(shell.Open());
    EXPECT_LT(Warnings(), 60) << helper.LogText();
    Quiet();
}

INSTANTIATE_TEST_SUITE_P(Capture, SoundServerRestart,
                         ::testing::Values(RestartCase{"LevelTest", false}, RestartCase{"Recognition", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A speech service that does not answer: each attempt is given up after five seconds and another
// made half a second later, over and over, until one gets through.
TEST_F(LiveSubtitles, AServiceThatDoesNotAnswerIsTriedAgainAfterATimeout) {
    for (const auto kind : {Zento::Testing::UnansweringPort::Silent, Zento::Testing::UnansweringPort::Deaf}) {
        SCOPED_TRACE(kind == Zento::Testing::UnansweringPort::Silent ? "accepts, never answers" : "never accepts");
        Zento::Testing::UnansweringPort port(kind);
        ASSERT_NE(port.Port(), 0);
        KvHelperProcess hanging;
        ASSERT_TRUE(hanging.StartAndWait({{"ZENTO_SPEECH_HOST", "127.0.0.1:" + std::to_string(port.Port())}}));
        WsTestClient client;
        ASSERT_TRUE(client.Connect(hanging.Port()));
        client.Send(Message("speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}}));
        const auto timeouts = [&] {
            const std::string log = hanging.LogText();
            int count = 0;
            for (size_t at = log.find("QWebSocket::connect timeout"); at != std::string::npos;
                 at = log.find("QWebSocket::connect timeout", at + 1))
                ++count;
            return count;
        };
        EXPECT_TRUE(PumpUntil([&] { return timeouts() >= 2; }, 20s)) << hanging.LogText();
        EXPECT_TRUE(hanging.Running());
        client.Send(Message("speech_translation_stopRecognition", ""));
        client.Ask(kProbeColour);
    }
}

TEST_F(LiveSubtitles, AServiceThatIsNotThereYetIsReachedOnceItIs) {
    TempDir state;
    const uint16_t port = Zento::Testing::FreeLoopbackPort();
    StartHelper({{"ZENTO_SPEECH_HOST", "127.0.0.1:" + std::to_string(port)},
                 {"ZENTO_SPEECH_CA_BUNDLE", state.Path() + "/speech-ca.pem"}});
    Say(Speech(kMorning, "morning"));
    shell.Send(Message("speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}}));
    EXPECT_TRUE(PumpUntil([&] { return helper.LogText().find("ConnectionRefusedError") != std::string::npos; }, 10s))
        << helper.LogText();
    PumpUntil([] { return false; }, 2s);  // a few more refusals
    SpeechService service({"--port", std::to_string(port)}, state.Path());
    ASSERT_TRUE(service.Ready());
    const std::vector<QJsonObject> results = Notifications(IsFinal, 60s);
    ASSERT_FALSE(results.empty()) << Report(service);
    EXPECT_TRUE(IsFinal(results.back()));
    Quiet();
}

// Recognition started while there is no microphone (only the speakers' monitor, which is not one)
// sends no audio, and captures as soon as a microphone is plugged in.
TEST_F(LiveSubtitles, RecognitionStartedWithoutAMicrophoneCapturesOnceOneIsPluggedIn) {
    ASSERT_TRUE(pulse.Pactl({"unload-module", "module-remap-source"}));
    SpeechService service;
    ASSERT_TRUE(service.Ready());
    StartHelper(service.HelperEnv());
    shell.Send(Message("speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}}));
    ASSERT_TRUE(PumpUntil([&] { return service.Stats().value("connections").toInt() >= 1; }, 10s));
    PumpUntil([] { return false; }, 3s);
    EXPECT_EQ(service.Stats().value("audioBytes").toInt(), 0);

    ASSERT_TRUE(pulse.Pactl({"load-module", "module-remap-source", "source_name=virt_mic", "master=virt_mic_feed.monitor"}));
    Say(Speech(kMorning, "morning"));
    const std::vector<QJsonObject> results = Notifications(IsFinal, 60s);
    ASSERT_FALSE(results.empty()) << Report(service);
    EXPECT_TRUE(IsFinal(results.back()));
    EXPECT_TRUE(helper.LogText().find("No microphone; looking again") != std::string::npos);
    Quiet();
}

// What the service sees of the helper's connections: each frame 5120 bytes, none before the
// connection is a second old, and the languages of the newest change, made while recognition runs
// and while it is stopped; a stop right after a change is not undone by the change's restart.
TEST_F(LiveSubtitles, TheServiceGetsWholeFramesAfterASecondInTheLanguagesLastAskedFor) {
    SpeechService service;
    ASSERT_TRUE(service.Ready());
    StartHelper(service.HelperEnv());
    Say(Tone());
    const struct {
        const char* name;
        QString key;
        QJsonValue value;
        QString from, to;
    } steps[] = {
        {"start", "speech_translation_startRecognition", QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}}, "en", "zh"},
        {"change while running", "speech_translation_changeTranslationLanguage",
         QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "fr"}}, "en", "fr"},
        {"change while stopped", "speech_translation_changeTranslationLanguage",
         QJsonObject{{"fromLanguage", "zh"}, {"toLanguage", "en"}}, "zh", "en"},
    };
    int sessions = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (std::string(step.name) == "change while stopped") {
            shell.Send(Message("speech_translation_stopRecognition", ""));
            PumpUntil([] { return false; }, 1s);
        }
        shell.Send(Message(step.key, step.value));
        QJsonObject session;
        ASSERT_TRUE(PumpUntil([&] {
            const QJsonArray all = service.Stats().value("sessions").toArray();
            if (all.size() <= sessions) return false;
            session = all.at(sessions).toObject();
            return session.value("frames").toArray().size() >= 4;
        }, 20s)) << QJsonDocument(service.Stats()).toJson().toStdString();
        ++sessions;
        const QJsonObject query = session.value("query").toObject();
        EXPECT_EQ(query.value("from").toString(), step.from);
        EXPECT_EQ(query.value("to").toString(), step.to);
        EXPECT_GE(session.value("firstFrameAfter").toDouble(), 1.0);
        for (const QJsonValue size : session.value("frames").toArray()) EXPECT_EQ(size.toInt(), 5120);
    }
    // A stop sent right after a change of languages has the last word: nothing opens again.
    shell.Send(Message("speech_translation_changeTranslationLanguage", QJsonObject{{"fromLanguage", "en"}, {"toLanguage", "zh"}}));
    shell.Send(Message("speech_translation_stopRecognition", ""));
    PumpUntil([] { return false; }, 2s);
    // Each change closed the connection before it with the end marker, the last stop too.
    const QJsonObject stats = service.Stats();
    const QJsonArray all = stats.value("sessions").toArray();
    EXPECT_EQ(all.size(), 3) << QJsonDocument(stats).toJson().toStdString();
    EXPECT_EQ(stats.value("connections").toInt(), 3);
    for (const QJsonValue session : all) EXPECT_TRUE(session.toObject().value("endMarker").toBool());
    Quiet();
}

}  // namespace
}  // namespace KvHelper::Testing

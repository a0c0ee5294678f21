// Live subtitles, in process: the request signature against OpenSSL's command line, the reading of
// service results, the numbering of utterances, the level measure, and the microphone selection
// rule on a private sound server.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "helper_service/speech/ConfigManager.h"
#include "helper_service/speech/RecognitionProtocol.h"
#include "helper_service/speech/SpeechAudio.h"
#include "helper_service/speech/TranslationDatas.h"
#include "test_support/PulseAudioServer.h"

namespace KvHelper {
namespace {

// Runs command through popen and returns everything it printed, minus trailing newlines and
// spaces; if the pipe cannot be opened the result is empty, which the callers' checks then catch.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The expected signature is built outside the code under test: MD5 of the key followed by the
// decimal time, taken as its 32-character hex text, then HMAC-SHA1 of that text keyed by the
// secret, in base64. The cases cover a time of 0, a one-letter key and secret, and a
// millisecond-sized time.
TEST(RecognitionSignature, MatchesOpenSslOverMd5HexThenHmacSha1) {
    struct Case {
        const char* key;
        qint64 time;
        const char* secret;
    };
    const Case cases[] = {
        {"NxPqTfJa", 1512041814, "a3f09c1e7d4b2860f5e1c9a7b3d04e6f28c15a9d"},
        {"k", 0, "s"},
        {"another-key", 1700000000123, "0123456789abcdef0123456789abcdef01234567"},
    };
    for (const Case& c : cases) {
        const std::string message = std::string(c.key) + std::to_string(c.time);
        // With -r, openssl prints the digest and then a space and a marker; cut keeps only the
        // digest. The size check stops the test early when the pipeline failed, instead of
        // comparing against an empty or partial value.
        const std::string hex = Shell("printf '%s' '" + message + "' | openssl dgst -md5 -r | cut -d' ' -f1");
        ASSERT_EQ(hex.size(), 32u);
        // The HMAC is taken over the hex text, not over the raw sixteen digest bytes.
        const std::string expected = Shell("printf '%s' '" + hex + "' | openssl dgst -sha1 -hmac '" +
                                           c.secret + "' -binary | base64");
        EXPECT_EQ(RecognitionSignature(c.key, c.time, c.secret).toStdString(), expected) << message;
    }
}

// The signature's '+', '/' and '=' must reach the query unescaped, and the URL is the query
// appended to the host under the wss scheme and the fixed recognize path.
TEST(RecognitionRequest, QueryKeepsValuesAsTheyAre) {
    RecognitionRequest request{"127.0.0.1:8443", "zh", "en", 1512041814, "ab+/c=", "NxPqTfJa", 1};
    EXPECT_EQ(request.query().toStdString(),
              "from=zh&to=en&ts=1512041814&sign=ab+/c=&apikey=NxPqTfJa&transStrategy=1");
    EXPECT_EQ(request.url().toString().toStdString(),
              "wss://127.0.0.1:8443/v2/newtranx/recognize?from=zh&to=en&ts=1512041814&sign=ab+/c=&apikey=NxPqTfJa"
              "&transStrategy=1");
}

// A message is accepted only when it is a JSON object whose "code" is the number 200; the text
// "200", a missing code or non-JSON input gives no result. The first translation element supplies
// translation and targetCode, with later elements ignored. With no array or an empty one, the code
// falls back to the passed "zh", while a non-object element gives an empty code. "final" is false
// when absent.
TEST(RecognitionResult, ReadingTable) {
    struct Case {
        const char* name;
        const char* message;
        bool accepted;
        const char* text;
        const char* translation;
        const char* code;
        bool final;
    };
    const Case cases[] = {
        {"final with translation",
         R"({"code":200,"final":true,"text":"good morning","translation":[{"tgtCode":"fr","tgtText":"bonjour"},{"tgtCode":"de","tgtText":"x"}]})",
         true, "good morning", "bonjour", "fr", true},
        {"partial", R"({"code":200,"text":"good"})", true, "good", "", "zh", false},
        {"no translation array", R"({"code":200,"final":true,"text":"hi"})", true, "hi", "", "zh", true},
        {"empty translation array", R"({"code":200,"final":true,"text":"hi","translation":[]})", true, "hi", "", "zh", true},
        {"translation element not an object", R"({"code":200,"text":"hi","translation":[7]})", true, "hi", "", "", false},
        {"code 500", R"({"code":500,"final":true,"text":"hi"})", false, "", "", "", false},
        {"code as text", R"({"code":"200","text":"hi"})", false, "", "", "", false},
        {"no code", R"({"text":"hi"})", false, "", "", "", false},
        {"not JSON", "hello", false, "", "", "", false},
        {"array", "[1,2]", false, "", "", "", false},
        {"empty", "", false, "", "", "", false},
    };
    for (const Case& c : cases) {
        const auto result = ParseRecognitionResult(QString::fromUtf8(c.message), QStringLiteral("zh"));
        ASSERT_EQ(result.has_value(), c.accepted) << c.name;
        // A rejected message has no fields to compare.
        if (!result) continue;
        EXPECT_EQ(result->text.toStdString(), c.text) << c.name;
        EXPECT_EQ(result->translation.toStdString(), c.translation) << c.name;
        EXPECT_EQ(result->targetCode.toStdString(), c.code) << c.name;
        EXPECT_EQ(result->final, c.final) << c.name;
    }
}

// Traced ids: the first update finds the list empty, so lastItem adds an empty final item with id
// 0. Because that item is final, the update opens id 1, which both partials and the final then
// rewrite.
TEST(TranslationDatas, PartialsRewriteOneItemAndIdsAreNeverReused) {
    TranslationDatas datas;
    auto update = [&](const char* text, int status) {
        return datas.updateCurrentItem(text, "", "en", "zh", status);
    };
    // The empty item made for the first lookup takes id 0; the first utterance is 1.
    const TranslationData a = update("good", TranslationData::kPartial);
    const TranslationData b = update("good morning", TranslationData::kPartial);
    const TranslationData c = update("good morning everyone", TranslationData::kFinal);
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(c.id, 1);
    EXPECT_EQ(datas.lastItem().srcText.toStdString(), "good morning everyone");
    // The last item is final, so this result opens the next id.
    EXPECT_EQ(update("thank you", TranslationData::kFinal).id, 2);
    datas.clearItems();
    // clearItems empties the list but leaves the id counter at 3.
    EXPECT_EQ(update("see you", TranslationData::kPartial).id, 4);  // 3 is the new empty item
    EXPECT_EQ(datas.lastItem().toJson(),
              (QJsonObject{{"id", 4}, {"srcText", "see you"}, {"dstText", ""}, {"status", 2}}));
}

// Encodes each sample as 16-bit little endian, low byte first; 10000 (0x2710) becomes 0x10 then
// 0x27.
std::vector<char> Samples(const std::vector<int16_t>& values) {
    std::vector<char> bytes;
    for (int16_t v : values) {
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return bytes;
}

// Worked levels: full scale has a mean of 32767, whose square root 181.01 truncates to 181. Taking
// the magnitude of -32768 gives 32768, still 181. For the third case, (10000 + 10000 + 5000 +
// 15000) / 4 = 10000 gives 100.
TEST(LevelMeter, SquareRootOfTheMeanAbsoluteSample) {
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        int level;
    };
    const Case cases[] = {
        {"silence", std::vector<int16_t>(2048, 0), 0},
        {"full scale", {32767, -32767, 32767, -32767}, 181},
        {"mean 10000", {10000, -10000, 5000, -15000}, 100},
        {"most negative sample", {-32768, -32768}, 181},
        {"truncated mean", {1, 2}, 1},  // mean 1 (3 / 2), level 1
    };
    for (const Case& c : cases) {
        LevelMeter meter;
        const std::vector<char> bytes = Samples(c.samples);
        EXPECT_EQ(meter.Feed(bytes.data(), static_cast<qint64>(bytes.size())), c.level) << c.name;
    }
}

// The meter carries an odd trailing byte over to the next Feed. The first call keeps byte 0. The
// second call completes samples 0 and 1 and keeps byte 4. The third call completes samples 2 and
// 3. A call that completes no sample yields nullopt.
TEST(LevelMeter, ReadsThatSplitASampleMeasureTheSameSamples) {
    const std::vector<char> bytes = Samples({10000, -10000, 10000, -10000});
    LevelMeter meter;
    EXPECT_EQ(meter.Feed(bytes.data(), 1), std::nullopt);  // a single byte holds no sample
    EXPECT_EQ(meter.Feed(bytes.data() + 1, 4), 100);       // completes the first, one more, half of the third
    EXPECT_EQ(meter.Feed(bytes.data() + 5, 3), 100);
    EXPECT_EQ(meter.Feed(bytes.data(), 0), std::nullopt);
}

// The selection rule against a sound server with two microphones.
class MicrophoneSelection : public ::testing::Test {
protected:
    // One private sound server serves the whole suite. It has two 16 kHz mono null sinks, each
    // remapped into a microphone, and mic_b as the default source. Start's outcome is kept so that
    // each test fails in SetUp with the server's error.
    static void SetUpTestSuite() {
        pulse = std::make_unique<Zento::Testing::PulseAudioServer>();
        started = pulse->Start({
            "load-module module-null-sink sink_name=feed_a rate=16000 channels=1",
            "load-module module-remap-source source_name=mic_a master=feed_a.monitor",
            "load-module module-null-sink sink_name=feed_b rate=16000 channels=1",
            "load-module module-remap-source source_name=mic_b master=feed_b.monitor",
            "set-default-source mic_b",
        });
    }
    static void TearDownTestSuite() { pulse.reset(); }
    void SetUp() override { ASSERT_TRUE(started) << pulse->Error(); }


    static inline std::unique_ptr<Zento::Testing::PulseAudioServer> pulse;
    static inline bool started = false;
};

TEST_F(MicrophoneSelection, ExactNameElseKeepsTheCurrentElseTheFirst) {
    const QStringList names = UsableMicrophoneNames();
    ASSERT_TRUE(names.contains("mic_a") && names.contains("mic_b")) << names.join(',').toStdString();
    // Only microphones, each once: no monitors of the outputs.
    for (const QString& name : names) {
        EXPECT_FALSE(name.endsWith(".monitor")) << name.toStdString();
        EXPECT_TRUE(name.startsWith("mic_")) << name.toStdString();
    }
    // removeDuplicates works on a copy and returns how many entries it removed, so 0 means each
    // name appears once.
    EXPECT_EQ(QStringList(names).removeDuplicates(), 0) << names.join(',').toStdString();
    const QString first = names.first();

    // The ConfigManager singleton lives for the whole process, so this test relies on no
    // microphone having been selected earlier in it.
    ConfigManager* config = ConfigManager::instance();
    QSignalSpy changed(config, &ConfigManager::sig_AudioDeviceChanged);
    config->selectMicrophone(QStringLiteral("no such microphone"));  // nothing selected yet: the first
    EXPECT_EQ(config->currentMicrophone(), first);
    config->selectMicrophone(QStringLiteral("mic_b"));
    EXPECT_EQ(config->currentMicrophone(), "mic_b");
    config->selectMicrophone(QStringLiteral("MIC_A"));  // names are compared exactly: mic_b stays
    EXPECT_EQ(config->currentMicrophone(), "mic_b");
    // An empty name does not keep mic_b; it falls back to the first microphone.
    config->selectMicrophone(QString());
    EXPECT_EQ(config->currentMicrophone(), first);
    // Four calls gave four signals, including the call that left mic_b selected, so the signal
    // fires on every selection, changed or not.
    EXPECT_EQ(changed.count(), 4);
}

}  // namespace
}  // namespace KvHelper

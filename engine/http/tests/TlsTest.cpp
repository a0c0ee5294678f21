#include <gtest/gtest.h>

#include "engine/http/tests/HttpTestFixture.h"
#include "test_support/TestCertificates.h"

namespace Zento::Testing {
namespace {

// HTTPS against a server whose certificate comes from a test CA made for this suite.
class HttpsClient : public HttpClientTest {
protected:
    static void SetUpTestSuite() {
        HttpClientTest::SetUpTestSuite();
        certificateFolder = std::make_unique<TempDir>();
        trusted = std::make_unique<TestCertificates>(certificateFolder->Path() + "/trusted");
        stranger = std::make_unique<TestCertificates>(certificateFolder->Path() + "/stranger");
        ASSERT_TRUE(trusted->Ok() && stranger->Ok());
        secureServer = std::make_unique<HttpTestServer>(trusted.get());
        ASSERT_TRUE(secureServer->Start());
    }
    static void TearDownTestSuite() {
        secureServer.reset();
        trusted.reset();
        stranger.reset();
        certificateFolder.reset();
        HttpClientTest::TearDownTestSuite();
    }
    void SetUp() override {
        HttpClientTest::SetUp();
        secureServer->ClearRequests();
        secureServer->SetReply({200, R"({"errcode":0})"});
        api.SetRootHost(secureServer->Url());
    }

    static inline std::unique_ptr<TempDir> certificateFolder;
    static inline std::unique_ptr<TestCertificates> trusted;
    static inline std::unique_ptr<TestCertificates> stranger;
    static inline std::unique_ptr<HttpTestServer> secureServer;
};

TEST_F(HttpsClient, TheServerCertificateIsCheckedUnlessTheLabOptOutIsSet) {
    const struct {
        const char* name;
        std::optional<std::string> caBundle;
        std::optional<std::string> insecure;
        int code;
    } cases[] = {
        {"trusted test CA", trusted->CaFile(), std::nullopt, 0},
        {"system trust store", std::nullopt, std::nullopt, 2},
        {"another CA", stranger->CaFile(), std::nullopt, 2},
        {"opt-out named but off", stranger->CaFile(), "0", 2},
        {"lab opt-out", std::nullopt, "1", 0},
    };
    for (const auto& c : cases) {
        env.Set("ZENTO_TLS_CA_BUNDLE", c.caBundle).Set("ZENTO_TLS_INSECURE", c.insecure);
        secureServer->ClearRequests();
        EXPECT_EQ(api.RoomClose("m1", "S"), c.code) << c.name;
        EXPECT_EQ(secureServer->Requests().size(), c.code == 0 ? 1u : 0u) << c.name;
    }
    EXPECT_NE(Log().find("[WARN]SetUpCurlHandle server certificate check is off (ZENTO_TLS_INSECURE)"),
              std::string::npos);
}

TEST_F(HttpsClient, HostNameMustMatchTheCertificate) {
    const TestCertificates namedOnly(certificateFolder->Path() + "/named", "DNS:localhost");
    ASSERT_TRUE(namedOnly.Ok());
    HttpTestServer named(&namedOnly);
    ASSERT_TRUE(named.Start());
    named.SetReply({200, R"({"errcode":0})"});
    env.Set("ZENTO_TLS_CA_BUNDLE", namedOnly.CaFile());

    api.SetRootHost("https://127.0.0.1:" + std::to_string(named.Port()));
    EXPECT_EQ(api.RoomClose("m1", "S"), 2);
    api.SetRootHost("https://localhost:" + std::to_string(named.Port()));
    EXPECT_EQ(api.RoomClose("m1", "S"), 0);
    EXPECT_EQ(named.Requests().size(), 1u);
}

}  // namespace
}  // namespace Zento::Testing

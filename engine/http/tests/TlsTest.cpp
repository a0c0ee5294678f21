/*
 * Tests HttpAPI over HTTPS against a TLS test server whose certificate comes from a CA made for
 * the suite, with a second, unrelated CA ("stranger") as the wrong trust anchor. Suite set-up
 * builds on the base fixture: the plain server first, then both certificate sets, then the secure
 * server, and teardown undoes this in reverse. ClientWith writes the TLS variables into the
 * environment and then builds a client, because a client reads its settings only when it is made.
 * The tests cover when the certificate is checked, that settings are fixed at construction, that
 * the scheme ignores case, and host-name matching.
 */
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
        // Both CAs must exist before the secure server is given the trusted one's certificate.
        ASSERT_TRUE(trusted->Ok() && stranger->Ok());
        secureServer = std::make_unique<HttpTestServer>(trusted.get());
        ASSERT_TRUE(secureServer->Start());
    }
    // The secure server goes before the certificates and folder it was built from.
    static void TearDownTestSuite() {
        secureServer.reset();
        trusted.reset();
        stranger.reset();
        certificateFolder.reset();
        HttpClientTest::TearDownTestSuite();
    }
    // The base SetUp aims api at the plain server. This points it at the secure one and clears
    // that server's request log, which otherwise carries over between tests because the server is
    // static.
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

// A client with the TLS settings the environment gives now.
ConferenceEngine::HttpAPI ClientWith(ScopedEnv& env, const std::optional<std::string>& caBundle,
                                     const std::optional<std::string>& insecure, std::shared_ptr<Logger> logger) {
    // Settings::Read runs after the variables are set, so the new client takes these values. A
    // nullopt removes the variable, as Defaults also relies on.
    env.Set("ZENTO_TLS_CA_BUNDLE", caBundle).Set("ZENTO_TLS_INSECURE", insecure);
    return ConferenceEngine::HttpAPI(std::move(logger), {}, Settings::Read());
}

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
    // Each case gets a fresh client, because a client keeps the settings it was made with. The
    // server records a request only when the handshake succeeds (code 0), so a refused certificate
    // never reaches it. "0" for the opt-out still checks, while "1" accepts a CA that is in no
    // trust store.
    for (const auto& c : cases) {
        auto client = ClientWith(env, c.caBundle, c.insecure, logger);
        client.SetRootHost(secureServer->Url());
        secureServer->ClearRequests();
        EXPECT_EQ(client.RoomClose("m1", "S"), c.code) << c.name;
        EXPECT_EQ(secureServer->Requests().size(), c.code == 0 ? 1u : 0u) << c.name;
    }
    // The log collects every case. The warning comes from the opt-out case, and the error line
    // carries libcurl's code 60 and the full request URL.
    const std::string log = Log();
    EXPECT_NE(log.find("[WARN]SetUpCurlHandle server certificate check is off (ZENTO_TLS_INSECURE)"),
              std::string::npos);
    // A refused certificate is not a missing network: libcurl's reason is in the log.
    EXPECT_NE(log.find("[ERROR]SendHTTPRequest: requestUrl = " + secureServer->Url() + "/room//close failed(60): "),
              std::string::npos)
        << log;
}

TEST_F(HttpsClient, SettingsAreFixedWhenTheClientIsMadeAndTheSchemeIgnoresCase) {
    auto client = ClientWith(env, trusted->CaFile(), std::nullopt, logger);
    // A later change of the environment (a host may make one from any thread) does not reach it.
    env.Set("ZENTO_TLS_CA_BUNDLE", stranger->CaFile());
    const std::string url = secureServer->Url();
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    client.SetRootHost("HTTPS://" + url.substr(8));
    EXPECT_EQ(client.RoomClose("m1", "S"), 0);

    // The upper-case scheme gets the certificate checks too.
    auto unchecked = ClientWith(env, stranger->CaFile(), std::nullopt, logger);
    unchecked.SetRootHost("HTTPS://" + url.substr(8));
    EXPECT_EQ(unchecked.RoomClose("m1", "S"), 2);
    // Only the first client's request reached the server; the second, made after the change,
    // refused the certificate.
    EXPECT_EQ(secureServer->Requests().size(), 1u);
}

TEST_F(HttpsClient, HostNameMustMatchTheCertificate) {
    // This certificate names only localhost, with no IP address.
    const TestCertificates namedOnly(certificateFolder->Path() + "/named", "DNS:localhost");
    ASSERT_TRUE(namedOnly.Ok());
    HttpTestServer named(&namedOnly);
    ASSERT_TRUE(named.Start());
    named.SetReply({200, R"({"errcode":0})"});
    auto client = ClientWith(env, namedOnly.CaFile(), std::nullopt, logger);

    client.SetRootHost("https://127.0.0.1:" + std::to_string(named.Port()));
    EXPECT_EQ(client.RoomClose("m1", "S"), 2);
    client.SetRootHost("https://localhost:" + std::to_string(named.Port()));
    EXPECT_EQ(client.RoomClose("m1", "S"), 0);
    EXPECT_EQ(named.Requests().size(), 1u);
}

}  // namespace
}  // namespace Zento::Testing

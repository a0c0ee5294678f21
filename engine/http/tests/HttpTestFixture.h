// Shared set-up of the REST client suites: a private data folder, a log file to read back, a
// connectivity double and a plain HTTP server started once per suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/logging/Logger.h"
#include "engine/http/HttpAPI.h"
#include "test_support/FakeConnectivity.h"
#include "test_support/HttpTestServer.h"
#include "test_support/TempDir.h"

namespace Zento::Testing {

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        env.Set("XDG_DATA_HOME", folder.Make("data"));
        logger->SetRootPath(folder.Path());
        ASSERT_TRUE(logger->Open("", "Test"));
        api.SetRootHost(server->Url());
        server->ClearRequests();
        server->SetReply({200, R"({"errcode":0,"errmsg":"ok","data":{}})"});
    }

    std::string Log() const { return ReadFile(logger->Path()); }
    // The one request the server received in this test; fails the test otherwise.
    HttpTestServer::Request OnlyRequest() const {
        const auto requests = server->Requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? HttpTestServer::Request{} : requests.front();
    }

    static inline std::unique_ptr<HttpTestServer> server;
    TempDir folder;
    ScopedEnv env;
    ScopedConnectivity connectivity{true};
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
    // The built-in defaults, whatever the environment of the test run says.
    static Settings::Values Defaults() {
        ScopedEnv clean;
        clean.Set("ZENTO_TLS_CA_BUNDLE", std::nullopt)
            .Set("ZENTO_TLS_INSECURE", std::nullopt)
            .Set("ZENTO_APP_KEY", std::nullopt)
            .Set("ZENTO_APP_SECRET", std::nullopt);
        return Settings::Read();
    }
    static inline const DeviceIdentity kIdentity{"6.1.0", "Box", "DEV-ID"};
    ConferenceEngine::HttpAPI api{logger, kIdentity, Defaults()};
};

}  // namespace Zento::Testing

// The meeting service's reply envelope {"errcode", "errmsg", "data"} as the REST client reads it,
// and the room-details text handed on from its "data".
#include <nlohmann/json.hpp>

#include <string>

#include "engine/http/HttpAPI.h"
#include "fuzz/FuzzTarget.h"

using Zento::ConferenceEngine::HttpAPI;
using Zento::ConferenceEngine::HttpResult;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HttpAPI api(nullptr, {}, {});
    const std::string body(reinterpret_cast<const char*>(data), size);
    HttpResult result;
    api.ParseJsonResult(body, &result);
    api.ToErrorCode(result.errCode);
    FUZZ_CHECK(result.data.is_null() || result.data.is_object());
    // What the room-details call gives the application must read back as JSON, whatever the text
    // of the reply held (invalid UTF-8 included).
    const std::string details = result.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    FUZZ_CHECK(nlohmann::json::accept(details));
    return 0;
}

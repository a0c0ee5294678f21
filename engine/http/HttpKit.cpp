/*
 * Keeps libcurl's global initialisation and clean-up in one function-local static, so each runs
 * once per process.
 */
#include "engine/http/HttpKit.h"

#include <curl/curl.h>

namespace Zento {

HttpKit& HttpKit::Instance() {
    static HttpKit instance;
    return instance;
}

HttpKit::HttpKit() { curl_global_init(CURL_GLOBAL_ALL); }

HttpKit::~HttpKit() { curl_global_cleanup(); }

}  // namespace Zento

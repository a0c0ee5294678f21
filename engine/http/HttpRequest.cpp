#include "engine/http/HttpRequest.h"

#include "engine/http/HttpKit.h"

namespace Zento::ConferenceEngine {

HttpRequest::HttpRequest(const std::string& url)
    : scheme(url.find("https") != std::string::npos ? HTTP_SCHEME_HTTPS : HTTP_SCHEME_HTTP),
      url(url),
      handle((HttpKit::Instance(), curl_easy_init())) {}

}  // namespace Zento::ConferenceEngine

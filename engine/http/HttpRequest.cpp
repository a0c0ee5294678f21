/*
 * Builds a request: chooses the scheme by a case-insensitive search for "https" and creates its
 * easy handle only after libcurl's global set-up.
 */
#include "engine/http/HttpRequest.h"

#include <strings.h>

#include "engine/http/HttpKit.h"

namespace Zento::ConferenceEngine {

HttpRequest::HttpRequest(const std::string& url)
    : scheme(strcasestr(url.c_str(), "https") ? HTTP_SCHEME_HTTPS : HTTP_SCHEME_HTTP),
      url(url),
      handle((HttpKit::Instance(), curl_easy_init())) {}

}  // namespace Zento::ConferenceEngine

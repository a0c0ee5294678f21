/*
 * Turns environment variables into settings: Text returns a value or its fallback, Flag maps that
 * text onto a boolean, Read gathers the four values, and Process keeps Read's result in a
 * function-local static, so only its first call reads the environment.
 */
#include "engine/util/Settings.h"

#include <strings.h>

#include <cstdlib>

namespace Zento::Settings {

std::string Text(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

bool Flag(const char* name, bool fallback) {
    // An unset or empty variable gives "", which matches neither list below, so fallback is
    // returned.
    const std::string value = Text(name, "");
    for (const char* yes : {"1", "true", "yes", "on"}) {
        if (strcasecmp(value.c_str(), yes) == 0) return true;
    }
    for (const char* no : {"0", "false", "no", "off"}) {
        if (strcasecmp(value.c_str(), no) == 0) return false;
    }
    return fallback;
}

Values Read() {
    Values values;
    values.appKey = Text("ZENTO_APP_KEY", "57390846");
    values.appSecret = Text("ZENTO_APP_SECRET", "hwt3kzq8yv2mcj7bga5dlx0rsp6nefou");
    values.tlsCaBundle = Text("ZENTO_TLS_CA_BUNDLE", "");
    values.tlsInsecure = Flag("ZENTO_TLS_INSECURE", false);
    return values;
}

const Values& Process() {
    static const Values values = Read();
    return values;
}

}  // namespace Zento::Settings

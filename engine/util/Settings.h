// Settings: the engine's tunable values, read from environment variables with built-in defaults.
// Every variable is listed in README.md. The engine reads the environment once, as the library is
// loaded: a host may change its environment from any thread later on (JavaScript's process.env
// does), and reading it again while another thread writes it is not safe.
#pragma once

#include <string>

namespace Zento::Settings {

struct Values {
    std::string appKey;       // ZENTO_APP_KEY: with the secret it makes the sign-in client key
    std::string appSecret;    // ZENTO_APP_SECRET
    std::string tlsCaBundle;  // ZENTO_TLS_CA_BUNDLE: PEM file of trusted authorities; empty: the system's
    bool tlsInsecure = false; // ZENTO_TLS_INSECURE: no server certificate or host name check (lab servers)
};

// The environment as it is now, with the defaults where a variable is unset or empty.
Values Read();
// The values read once per process, on the first call; the engine library makes that call as it
// is loaded, before any host thread can race it.
const Values& Process();

// The variable's value, or fallback when it is unset or empty.
std::string Text(const char* name, const std::string& fallback);
// "1", "true", "yes", "on" (any case) are true; "0", "false", "no", "off" are false; anything else,
// or unset, gives fallback.
bool Flag(const char* name, bool fallback);

}  // namespace Zento::Settings

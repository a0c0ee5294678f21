// Settings: the engine's tunable values, read from environment variables with built-in defaults.
// Every variable is listed in README.md. Values are read on each call, so a change applies to the
// next request.
#pragma once

#include <string>

namespace Zento::Settings {

// The variable's value, or fallback when it is unset or empty.
std::string Text(const char* name, const std::string& fallback);
// "1", "true", "yes", "on" (any case) are true; "0", "false", "no", "off" are false; anything else,
// or unset, gives fallback.
bool Flag(const char* name, bool fallback);

// ZENTO_APP_KEY: the application key the client key of sign-in is made from.
std::string AppKey();
// ZENTO_APP_SECRET: the application secret the client key of sign-in is made from.
std::string AppSecret();
// ZENTO_TLS_CA_BUNDLE: a PEM file of trusted certificate authorities for HTTPS; empty means the
// system's trust store.
std::string TlsCaBundle();
// ZENTO_TLS_INSECURE: skip the server certificate and host name checks (lab servers only).
bool TlsInsecure();

}  // namespace Zento::Settings

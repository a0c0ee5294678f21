// ScriptRunnerExt.node, registered as "kv_node_ext": runs a script file kept enciphered on disk
// and hands out database keys.
//   GetDbKey(text, require) -> 16-character key
//   RunFile(path, dirname, exports, require, module, unused, receiver) -> undefined
// The add-on does no cryptography itself: it compiles two small helpers with napi_run_script that
// use the host's crypto module, loaded through the require function the caller passes. Nothing is
// thrown by the add-on: failures are written to the standard streams and the call goes on with
// empty results, so an exception raised inside a helper or a script stays pending and reaches the
// caller when the function returns. Everything runs on the JavaScript thread.
#include <node_api.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "EncipheredFunctionHeader.h"
#include "ScriptKey.h"

namespace {

using namespace Zento::ScriptRunner;

// (text, require) -> MD5 of the text as lower-case hexadecimal.
constexpr const char* kDigestSource[] = {
    "(function(dataStr,require){const crypto = require('crypto');",
    "let hash = crypto.createHash('md5');",
    "hash.update(dataStr);",
    "return hash.digest('hex');})",
};

// (base64 text, key, require) -> AES-128-ECB plaintext as UTF-8.
constexpr const char* kDecipherSource[] = {
    "(function(ciphertext,key,require){const crypto = require('crypto');",
    "const decipher = crypto.createDecipheriv('aes-128-ecb', key,'');",
    "let plaintext = decipher.update(ciphertext, 'base64', 'utf8');",
    "plaintext += decipher.final('utf8');",
    "return plaintext;})",
};

template <size_t N>
std::string Joined(const char* const (&pieces)[N]) {
    std::string text;
    for (const char* piece : pieces) text += piece;
    return text;
}

// The message of the Node-API call that just failed.
std::string LastErrorMessage(napi_env env) {
    const napi_extended_error_info* info = nullptr;
    if (napi_get_last_error_info(env, &info) == napi_ok && info && info->error_message) return info->error_message;
    return "unknown error";
}

napi_value String(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

// The UTF-8 text of a string value; empty for anything else.
std::string TextOf(napi_env env, napi_value value) {
    size_t length = 0;
    if (!value || napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return {};
    std::string text(length + 1, '\0');
    napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
    text.resize(length);
    return text;
}

// Compiles and runs a script; its value, or null when it does not compile.
napi_value RunScript(napi_env env, const std::string& source) {
    napi_value script = String(env, source);
    napi_value result = nullptr;
    if (!script || napi_run_script(env, script, &result) != napi_ok) {
        const std::string message = LastErrorMessage(env);
        std::cout << "exec script:" << source << std::endl;
        std::cerr << "run script error:" << message << std::endl;
        return nullptr;
    }
    return result;
}

// Calls function with receiver; its result, or null when the call fails.
napi_value Call(napi_env env, napi_value receiver, napi_value function, std::initializer_list<napi_value> arguments) {
    const std::vector<napi_value> argv(arguments);
    napi_value result = nullptr;
    // A value that could not be made (a text too long for a JavaScript string) fails the call.
    const bool complete = function && std::find(argv.begin(), argv.end(), nullptr) == argv.end();
    if (!complete) {
        std::cerr << "napi_call_function error:" << "an argument could not be made" << std::endl;
        return nullptr;
    }
    if (napi_call_function(env, receiver, function, argv.size(), argv.data(), &result) != napi_ok) {
        std::cerr << "napi_call_function error:" << LastErrorMessage(env) << std::endl;
        return nullptr;
    }
    return result;
}

// Compiles a helper and calls it with the global object as receiver; empty text when either fails.
std::string CallHelper(napi_env env, const std::string& source, std::initializer_list<napi_value> arguments) {
    napi_value helper = RunScript(env, source);
    if (!helper) return {};
    napi_value global = nullptr;
    napi_get_global(env, &global);
    return TextOf(env, Call(env, global, helper, arguments));
}

std::string KeyOf(napi_env env, const std::string& text, napi_value require) {
    static const std::string digestSource = Joined(kDigestSource);
    return NameKey(text, [&](const std::string& data) { return CallHelper(env, digestSource, {String(env, data), require}); });
}

// The whole file as text; empty when it cannot be read.
std::string ReadFileText(const std::string& path) {
    // A name with a NUL in it would open a shorter name than the one the key was made from.
    if (path.find('\0') != std::string::npos) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return file.bad() ? std::string() : text;
}

napi_value GetDbKey(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    return String(env, KeyOf(env, DbKeyText(TextOf(env, argv[0])), argv[1]));
}

napi_value RunFile(napi_env env, napi_callback_info info) {
    size_t argc = 7;
    napi_value argv[7] = {};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    napi_value require = argv[3];
    static const std::string decipherSource = Joined(kDecipherSource);

    const std::string path = TextOf(env, argv[0]);
    const std::string fileKey = KeyOf(env, path, require);
    const std::string body =
        CallHelper(env, decipherSource, {String(env, ReadFileText(path)), String(env, fileKey), require});
    const std::string header = CallHelper(
        env, decipherSource, {String(env, kEncipheredFunctionHeader), String(env, EmbeddedHeaderKey()), require});
    if (napi_value function = RunScript(env, header + body + "\n});"))
        Call(env, argv[6], function, {argv[2], require, argv[4], argv[0], argv[1]});
    return nullptr;
}

napi_value Init(napi_env env, napi_value exports) {
    constexpr auto kPlain = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
    const napi_property_descriptor functions[] = {
        {"RunFile", nullptr, RunFile, nullptr, nullptr, nullptr, kPlain, nullptr},
        {"GetDbKey", nullptr, GetDbKey, nullptr, nullptr, nullptr, kPlain, nullptr},
    };
    napi_define_properties(env, exports, std::size(functions), functions);
    return exports;
}

napi_module kModule = {NAPI_MODULE_VERSION, 0, __FILE__, Init, "kv_node_ext", nullptr, {}};

// Registers the module while the host loads the file.
__attribute__((constructor)) void RegisterModule() { napi_module_register(&kModule); }

}  // namespace

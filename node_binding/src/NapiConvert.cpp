/*
 * Converts values both ways between JavaScript and Variant, logging each failed conversion to the
 * caller's NodeLogger, and offers helpers that make strings, numbers and buffers and set them as
 * object properties. ErrorText reads the last Node-API error after a failed call. The two
 * converters return a default Variant or a null napi_value on failure, so a caller detects the
 * failure on the result. The property helpers throw a JavaScript error instead.
 */
#include "node_binding/src/NapiConvert.h"

#include <cstring>
#include <vector>

namespace node_napi {

namespace {

constexpr const char* kToVariant = "node_napi::convertNValueToVariant";
constexpr const char* kToValue = "node_napi::convertVariantToNValue";

// Writes two log lines: the caller's message, then the last Node-API error as ErrorText formats it
// without a context.
void LogFailure(NodeLogger& logger, napi_env env, const char* function, const char* message) {
    NLOG_AS(logger, NODE_LOG_ERROR, function, "%s", message);
    NLOG_AS(logger, NODE_LOG_ERROR, function, "%s", ErrorText(env, nullptr).c_str());
}

napi_value Fail(NodeLogger& logger, napi_env env, const char* message) {
    LogFailure(logger, env, kToValue, message);
    return nullptr;
}

}  // namespace

// Builds "error:<context>:<message>", or "error:<message>" when context is null. "empty error
// message" stands in when Node-API reports no text.
std::string ErrorText(napi_env env, const char* context) {
    const napi_extended_error_info* info = nullptr;
    const char* message = nullptr;
    if (napi_get_last_error_info(env, &info) == napi_ok && info && info->error_message) {
        message = info->error_message;
    }
    if (!message) {
        message = "empty error message";
    }
    return context ? std::string("error:") + context + ":" + message : std::string("error:") + message;
}

// Numbers stay unread as JsNumber, holding env and value, and booleans and strings are read now.
// Every other type, including objects, null and undefined, is wrapped as JsValue. Each failure
// logs and returns a default Variant, which ReadArguments tests with IsNull.
Variant convertNValueToVariant(napi_env env, napi_value value, NodeLogger& logger) {
    napi_valuetype type;
    if (napi_typeof(env, value, &type) != napi_ok) {
        LogFailure(logger, env, kToVariant, "Wrong type of argumen.");
        return Variant();
    }
    switch (type) {
    case napi_number:
        return Variant::JsNumber(env, value);
    case napi_boolean: {
        bool read = false;
        if (napi_get_value_bool(env, value, &read) != napi_ok) {
            LogFailure(logger, env, kToVariant, "napi_get_value_bool error");
            return Variant();
        }
        return Variant(read);
    }
    case napi_string: {
        size_t length = 0;
        // The first call, with a null buffer, only measures the UTF-8 length. The second call
        // copies into a buffer one byte longer, because Node-API always writes a terminator and
        // would otherwise cut off the last character.
        if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
            LogFailure(logger, env, kToVariant, "napi_get_value_utf8 error");
            return Variant();
        }
        std::vector<char> text(length + 1, '\0');
        size_t copied = 0;
        if (napi_get_value_string_utf8(env, value, text.data(), text.size(), &copied) != napi_ok) {
            LogFailure(logger, env, kToVariant, "napi_get_value_utf8 error");
            return Variant();
        }
        // Uses the copied count rather than strlen, so a string with embedded NULs keeps them.
        return Variant::String(std::string(text.data(), copied));
    }
    default:
        return Variant::JsValue(env, value);
    }
}

napi_value convertVariantToNValue(napi_env env, const Variant& variant, NodeLogger& logger) {
    napi_value result = nullptr;
    if (variant.Kind() == VariantKind::JsNumber) {
        return nullptr;  // a number not yet read has no JavaScript form of its own here
    }
    // The readings of toInt32 and toInt64, taken straight from the payload (no copy of the value).
    const bool isSigned = variant.Kind() == VariantKind::Int16 || variant.Kind() == VariantKind::Int32 ||
                          variant.Kind() == VariantKind::Long || variant.Kind() == VariantKind::Int64;
    // Computed once for every kind, though only the integer cases use it. ULong keeps only its low
    // 32 bits, so a payload of 0x100000005 reads as 5.
    const int64_t wide = isSigned ? variant.SignedValue()
                         : variant.Kind() == VariantKind::ULong
                             ? static_cast<int64_t>(static_cast<uint32_t>(variant.UnsignedValue()))
                             : static_cast<int64_t>(variant.UnsignedValue());
    switch (variant.Kind()) {
    case VariantKind::Bool:
        if (napi_get_boolean(env, variant.BoolValue(), &result) != napi_ok) {
            return Fail(logger, env, "create n-value bool error!");
        }
        return result;
    case VariantKind::Int16:
    case VariantKind::UInt16:
    case VariantKind::Int32:
    case VariantKind::UInt32:
        // All four 16- and 32-bit kinds go through the same int32 cast of wide.
        if (napi_create_int32(env, static_cast<int32_t>(wide), &result) != napi_ok) {
            return Fail(logger, env, "create n-value int eroor!");
        }
        return result;
    case VariantKind::Long:
    case VariantKind::ULong:
    case VariantKind::Int64:
    case VariantKind::UInt64:
        if (napi_create_int64(env, wide, &result) != napi_ok) {
            return Fail(logger, env, "create n-value int64 eroor!");
        }
        return result;
    case VariantKind::Float:
    case VariantKind::Double:
    case VariantKind::LongDouble:
        if (napi_create_double(env, variant.toDouble(), &result) != napi_ok) {
            return Fail(logger, env, "create n-value double eroor!");
        }
        return result;
    case VariantKind::String: {
        const std::string& text = variant.Text();
        // strlen stops at the first NUL, so the text "ab\0c" reaches JavaScript as "ab".
        if (napi_create_string_utf8(env, text.c_str(), std::strlen(text.c_str()), &result) != napi_ok) {
            return Fail(logger, env, "create n-value utf8 error!");
        }
        return result;
    }
    case VariantKind::Buffer: {
        const auto& bytes = variant.Bytes();
        if (napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &result) != napi_ok) {
            return Fail(logger, env, "create n-value buffer error!");
        }
        return result;
    }
    // The result is a plain object with numeric keys, not a JavaScript array. An element that
    // converts to null leaves a hole, but the index still advances, so later elements keep their
    // positions.
    case VariantKind::Array: {
        if (napi_create_object(env, &result) != napi_ok) {
            return nullptr;
        }
        uint32_t index = 0;
        for (const Variant& element : variant.Elements()) {
            if (napi_value converted = convertVariantToNValue(env, element, logger)) {
                napi_set_element(env, result, index, converted);
            }
            ++index;
        }
        return result;
    }
    case VariantKind::Object: {
        if (napi_create_object(env, &result) != napi_ok) {
            return nullptr;
        }
        // An entry that cannot be converted is left out, and the other entries are still set.
        for (const auto& [key, entry] : variant.Entries()) {
            if (napi_value converted = convertVariantToNValue(env, entry, logger)) {
                napi_set_named_property(env, result, key.c_str(), converted);
            }
        }
        return result;
    }
    case VariantKind::JsValue:
        return variant.Value();
    // This path also covers a default Variant. Callers such as DeliverPushed and BuildEventList
    // turn the null result into undefined or null.
    default:
        return nullptr;
    }
}

// A null text becomes the empty string. The length stops at the first NUL or at maxLength,
// whichever comes first. Failure throws, so callers only need to check for null.
napi_value strToNValue(napi_env env, const char* text, size_t maxLength) {
    napi_value result = nullptr;
    const size_t length = text ? strnlen(text, maxLength) : 0;
    if (napi_create_string_utf8(env, text ? text : "", length, &result) != napi_ok) {
        napi_throw_error(env, nullptr, "strToNValue error!");
        return nullptr;
    }
    return result;
}

// Passing the size as the limit still stops at an embedded NUL, because strnlen is used.
napi_value strToNValue(napi_env env, const std::string& text) {
    return strToNValue(env, text.c_str(), text.size());
}

void setNObjectProperty(napi_env env, napi_value object, const char* key, napi_value value) {
    napi_value name = strToNValue(env, key, std::strlen(key));
    // If the name or value could not be made, nothing is set; any error was already thrown by the
    // helper that failed.
    if (!name || !value) {
        return;
    }
    if (napi_set_property(env, object, name, value) != napi_ok) {
        napi_throw_error(env, nullptr, "setNObjectProperty:napi_set_property error!");
    }
}

void setNObjectProperty(napi_env env, napi_value object, const char* key, int32_t number) {
    napi_value value = nullptr;
    if (napi_create_int32(env, number, &value) != napi_ok) {
        napi_throw_error(env, nullptr, "setNObjectProperty:napi_create_int32 error!");
        return;
    }
    setNObjectProperty(env, object, key, value);
}

void setNObjectPropertyText(napi_env env, napi_value object, const char* key, const char* text, size_t maxLength) {
    setNObjectProperty(env, object, key, strToNValue(env, text, maxLength));
}

// The bytes are copied into a new Node buffer, so data need only live until the call returns.
void setNObjectPropertyBuffer(napi_env env, napi_value object, const char* key, const uint8_t* data, size_t length) {
    napi_value buffer = nullptr;
    if (napi_create_buffer_copy(env, length, data, nullptr, &buffer) != napi_ok) {
        napi_throw_error(env, nullptr, "setNObjectProperty:napi_create_buffer error!");
        return;
    }
    setNObjectProperty(env, object, key, buffer);
}

}  // namespace node_napi

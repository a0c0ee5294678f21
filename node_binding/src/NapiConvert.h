// Conversions between Node-API values and Variant, and the small property helpers the record
// converters share. Conversions never throw: they log two ERROR lines (the message, then the
// Node-API error text) and answer Null or no value. The property helpers throw a JavaScript error
// and let the caller go on with the next property.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>

#include "node_binding/src/NodeLogger.h"
#include "node_binding/src/Variant.h"

namespace node_napi {

// "error:<context>:<last Node-API error message>", or "error:<message>" without a context.
std::string ErrorText(napi_env env, const char* context);

Variant convertNValueToVariant(napi_env env, napi_value value, NodeLogger& logger);
// nullptr when the kind has no JavaScript form or the value cannot be made.
napi_value convertVariantToNValue(napi_env env, const Variant& variant, NodeLogger& logger);

// A string from UTF-8 text up to its first zero byte; throws "strToNValue error!" on failure.
napi_value strToNValue(napi_env env, const std::string& text);
napi_value strToNValue(napi_env env, const char* text, size_t maxLength);

void setNObjectProperty(napi_env env, napi_value object, const char* key, int32_t number);
void setNObjectProperty(napi_env env, napi_value object, const char* key, napi_value value);
void setNObjectPropertyText(napi_env env, napi_value object, const char* key, const char* text, size_t maxLength);
void setNObjectPropertyBuffer(napi_env env, napi_value object, const char* key, const uint8_t* data, size_t length);

}  // namespace node_napi

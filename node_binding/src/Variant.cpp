/*
 * Builds and reads the add-on's tagged Variant. Each factory sets the kind and fills one payload
 * field by family: signed integers go into integer, unsigned into unsignedInt, and Float, Double
 * and LongDouble into real. The readers dispatch on the kind through the three predicates below
 * and answer 0, false or "" for kinds they do not handle. A JsNumber is read through Node-API
 * lazily by toInt32 and toInt64, which then replace the Variant with a plain Int32 or Int64.
 * Settle does that reading up front so the later readings need no environment.
 */
#include "node_binding/src/Variant.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace {

// Long and ULong count with the fixed-width kinds, so their payloads share the same integer and
// unsignedInt fields.
bool IsSignedKind(VariantKind kind) {
    return kind == VariantKind::Int8 || kind == VariantKind::Int16 || kind == VariantKind::Int32 ||
           kind == VariantKind::Long || kind == VariantKind::Int64;
}

bool IsUnsignedKind(VariantKind kind) {
    return kind == VariantKind::UInt8 || kind == VariantKind::UInt16 || kind == VariantKind::UInt32 ||
           kind == VariantKind::ULong || kind == VariantKind::UInt64;
}

bool IsRealKind(VariantKind kind) {
    return kind == VariantKind::Float || kind == VariantKind::Double || kind == VariantKind::LongDouble;
}

// Decimal integer as a stream would read it: leading white space and a sign allowed, anything
// after the digits ignored. False when there are no digits or the value does not fit.
bool ParseDecimal(const std::string& text, long long low, long long high, long long& out) {
    // errno is cleared first so that a stale ERANGE from an earlier call is not mistaken for
    // overflow here. For example, "  42abc" gives 42, "abc" gives false, and "3000000000" with the
    // int32 range gives false.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || parsed < low || parsed > high) {
        return false;
    }
    out = parsed;
    return true;
}

}  // namespace

Variant::Variant(bool value) : kind(VariantKind::Bool), boolean(value) {}

#define ZENTO_SIGNED_CTOR(Name, Type)          \
    Variant Variant::Name(Type number) {       \
        Variant v(VariantKind::Name);          \
        v.integer = number;                    \
        return v;                              \
    }
#define ZENTO_UNSIGNED_CTOR(Name, Type)        \
    Variant Variant::Name(Type number) {       \
        Variant v(VariantKind::Name);          \
        v.unsignedInt = number;                \
        return v;                              \
    }
#define ZENTO_REAL_CTOR(Name, Type)            \
    Variant Variant::Name(Type number) {       \
        Variant v(VariantKind::Name);          \
        v.real = number;                       \
        return v;                              \
    }
ZENTO_SIGNED_CTOR(Int8, int8_t)
ZENTO_SIGNED_CTOR(Int16, int16_t)
ZENTO_SIGNED_CTOR(Int32, int32_t)
ZENTO_SIGNED_CTOR(Long, int32_t)
ZENTO_SIGNED_CTOR(Int64, int64_t)
ZENTO_UNSIGNED_CTOR(UInt8, uint8_t)
ZENTO_UNSIGNED_CTOR(UInt16, uint16_t)
ZENTO_UNSIGNED_CTOR(UInt32, uint32_t)
ZENTO_UNSIGNED_CTOR(ULong, uint32_t)
ZENTO_UNSIGNED_CTOR(UInt64, uint64_t)
ZENTO_REAL_CTOR(Float, float)
ZENTO_REAL_CTOR(Double, double)
ZENTO_REAL_CTOR(LongDouble, long double)
#undef ZENTO_SIGNED_CTOR
#undef ZENTO_UNSIGNED_CTOR
#undef ZENTO_REAL_CTOR

Variant Variant::String(const char* text) {
    // A null pointer gives a Null Variant, not an empty String.
    return text ? String(std::string(text)) : Variant();
}

Variant Variant::String(std::string text) {
    Variant v(VariantKind::String);
    v.text = std::move(text);
    return v;
}

Variant Variant::Buffer(const uint8_t* data, size_t length) {
    Variant v(VariantKind::Buffer);
    // Null data or a zero length still yields kind Buffer, with no bytes.
    if (data && length) {
        v.bytes.assign(data, data + length);
    }
    return v;
}

Variant Variant::Array(std::vector<Variant> elements) {
    Variant v(VariantKind::Array);
    v.elements = std::move(elements);
    return v;
}

Variant Variant::Object(std::map<std::string, Variant> entries) {
    Variant v(VariantKind::Object);
    v.entries = std::move(entries);
    return v;
}

Variant Variant::JsNumber(napi_env env, napi_value value) {
    Variant v(VariantKind::JsNumber);
    v.env = env;
    v.value = value;
    return v;
}

Variant Variant::JsValue(napi_env env, napi_value value) {
    Variant v(VariantKind::JsValue);
    v.env = env;
    v.value = value;
    return v;
}

// After this, the int32 reading sits in unsignedInt as its 32-bit pattern, the int64 reading in
// integer, and its success in boolean. Clearing env makes toInt32 and toInt64 use these fields.
// For example, -5 is stored as 4294967291 and toInt32 casts it back to -5.
void Variant::Settle() {
    if (kind != VariantKind::JsNumber || !env) {
        return;
    }
    int32_t narrow = 0;
    if (napi_get_value_int32(env, value, &narrow) != napi_ok) {
        narrow = 0;
    }
    int64_t wide = 0;
    boolean = napi_get_value_int64(env, value, &wide) == napi_ok;  // whether the 64-bit reading worked
    unsignedInt = static_cast<uint32_t>(narrow);
    integer = wide;
    env = nullptr;
    value = nullptr;
}

// Null, JsNumber, Buffer, Array, Object and JsValue reach no branch and give "".
std::string Variant::toString() const {
    std::ostringstream out;
    if (kind == VariantKind::String) {
        return text;
    }
    if (kind == VariantKind::Bool) {
        return boolean ? "true" : "false";
    }
    if (IsSignedKind(kind)) {
        out << integer;
    } else if (IsUnsignedKind(kind)) {
        out << unsignedInt;
    } else if (kind == VariantKind::Float) {
        out << static_cast<float>(real);
    } else if (IsRealKind(kind)) {
        out << static_cast<double>(real);
    }
    return out.str();
}

// A String counts as true only when it is exactly "true", so "1" and "TRUE" read false.
bool Variant::toBool() {
    if (kind == VariantKind::Bool) {
        return boolean;
    }
    if (kind == VariantKind::String) {
        return text == "true";
    }
    if (IsSignedKind(kind)) {
        return integer != 0;
    }
    if (IsUnsignedKind(kind)) {
        return unsignedInt != 0;
    }
    if (IsRealKind(kind)) {
        return real != 0.0L;
    }
    if (kind == VariantKind::JsNumber) {
        // A number is not a boolean: callers must pass true or false.
        *this = Int32(0);
    }
    return false;
}

// A JsNumber still holding its environment is read now. A failed read gives 0. Either way the
// Variant becomes Int32, so later readings skip Node-API.
int32_t Variant::toInt32() {
    switch (kind) {
    case VariantKind::JsNumber: {
        int32_t read = static_cast<int32_t>(static_cast<uint32_t>(unsignedInt));
        if (env && napi_get_value_int32(env, value, &read) != napi_ok) {
            read = 0;
        }
        *this = Int32(read);
        return read;
    }
    case VariantKind::Bool:
        return boolean ? 1 : 0;
    case VariantKind::String: {
        long long parsed = 0;
        // Text that has no digits or lies outside the int32 range reads as 0. For example, "12px"
        // gives 12 and "x" gives 0.
        if (!ParseDecimal(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), parsed)) {
            return 0;
        }
        return static_cast<int32_t>(parsed);
    }
    default:
        break;
    }
    if (IsSignedKind(kind)) {
        return static_cast<int32_t>(integer);
    }
    if (IsUnsignedKind(kind)) {
        return static_cast<int32_t>(unsignedInt);
    }
    if (IsRealKind(kind)) {
        // The conversion truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int32_t>(real);
    }
    return 0;
}

uint32_t Variant::toUInt32() {
    if (kind == VariantKind::String) {
        long long parsed = 0;
        // The lower bound is int32's minimum, so "-1" parses and the cast then gives 4294967295.
        if (!ParseDecimal(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), parsed)) {
            return 0;
        }
        return static_cast<uint32_t>(parsed);
    }
    if (IsUnsignedKind(kind)) {
        return static_cast<uint32_t>(unsignedInt);
    }
    // Signed, real, Bool and JsNumber kinds go through toInt32 and keep its 32-bit pattern. For
    // example, Int32 -1 gives 4294967295.
    return static_cast<uint32_t>(toInt32());
}

int64_t Variant::toInt64() {
    if (kind == VariantKind::JsNumber) {
        int64_t read = integer;
        // A settled JsNumber has no environment, so the success flag that Settle left in boolean
        // decides instead. A failed reading turns the Variant into Int32 0.
        if (env ? napi_get_value_int64(env, value, &read) != napi_ok : !boolean) {
            *this = Int32(0);
            return 0;
        }
        *this = Int64(read);
        return read;
    }
    if (kind == VariantKind::Long || kind == VariantKind::Int64) {
        return integer;
    }
    if (kind == VariantKind::ULong) {
        return static_cast<int64_t>(static_cast<uint32_t>(unsignedInt));
    }
    if (kind == VariantKind::UInt64) {
        return static_cast<int64_t>(unsignedInt);
    }
    return toInt32();
}

// This is const, so a JsNumber is never read here and gives 0.0, as Strings and the other
// non-numeric kinds do.
double Variant::toDouble() const {
    if (IsRealKind(kind)) {
        return static_cast<double>(real);
    }
    if (IsSignedKind(kind)) {
        return static_cast<double>(integer);
    }
    if (IsUnsignedKind(kind)) {
        return static_cast<double>(unsignedInt);
    }
    return 0.0;
}

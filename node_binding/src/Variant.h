// Variant: the tagged value every argument, result and event parameter of the add-on travels in.
// A Variant owns its text, bytes, elements and map entries; copies are deep. JsNumber and JsValue
// keep Node-API handles that are valid only during the call that made them, so they are never
// stored beyond it (the event queue holds only plain kinds).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class VariantKind : int {
    Null = 0,
    Bool = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Long = 8,
    ULong = 9,
    Int64 = 10,
    UInt64 = 11,
    Float = 12,
    Double = 13,
    LongDouble = 14,
    String = 15,
    JsNumber = 16,
    Buffer = 17,
    Array = 18,
    Object = 19,
    JsValue = 20,
};

class Variant {
public:
    Variant() = default;
    explicit Variant(bool value);
    static Variant Int8(int8_t value);
    static Variant UInt8(uint8_t value);
    static Variant Int16(int16_t value);
    static Variant UInt16(uint16_t value);
    static Variant Int32(int32_t value);
    static Variant UInt32(uint32_t value);
    static Variant Long(int32_t value);
    static Variant ULong(uint32_t value);
    static Variant Int64(int64_t value);
    static Variant UInt64(uint64_t value);
    static Variant Float(float value);
    static Variant Double(double value);
    static Variant LongDouble(long double value);
    // A missing text gives Null.
    static Variant String(const char* text);
    static Variant String(std::string text);
    static Variant Buffer(const uint8_t* data, size_t length);
    static Variant Array(std::vector<Variant> elements);
    static Variant Object(std::map<std::string, Variant> entries);
    static Variant JsNumber(napi_env env, napi_value value);
    static Variant JsValue(napi_env env, napi_value value);

    // Reads a JsNumber through Node-API now, so its readings no longer need the environment (the
    // value may then travel to another thread); it still reads as a number, false and "".
    void Settle();

    VariantKind Kind() const { return kind; }
    bool IsNull() const { return kind == VariantKind::Null; }

    // Readings. A JsNumber read as a number is converted through Node-API once and then stays an
    // Int32 (or Int64); read as a boolean it resets to Int32 0 and reads false.
    std::string toString() const;
    bool toBool();
    int32_t toInt32();
    uint32_t toUInt32();
    int64_t toInt64();
    double toDouble() const;

    // The raw payload, as the event queue stores it.
    bool BoolValue() const { return boolean; }
    int64_t SignedValue() const { return integer; }
    uint64_t UnsignedValue() const { return unsignedInt; }
    long double RealValue() const { return real; }
    const std::string& Text() const { return text; }
    const std::vector<uint8_t>& Bytes() const { return bytes; }
    const std::vector<Variant>& Elements() const { return elements; }
    const std::map<std::string, Variant>& Entries() const { return entries; }
    napi_env Env() const { return env; }
    napi_value Value() const { return value; }

private:
    explicit Variant(VariantKind kind) : kind(kind) {}

    VariantKind kind = VariantKind::Null;
    bool boolean = false;
    int64_t integer = 0;       // every signed integer kind
    uint64_t unsignedInt = 0;  // every unsigned integer kind
    long double real = 0;      // Float, Double, LongDouble
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<Variant> elements;
    std::map<std::string, Variant> entries;
    napi_env env = nullptr;
    napi_value value = nullptr;
};


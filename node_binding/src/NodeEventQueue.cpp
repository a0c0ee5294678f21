/*
 * Encodes engine events into byte blocks on append and decodes them again when a batch is read.
 * Append builds each event as a name id (or the name itself), a parameter count and the encoded
 * values, then copies it under the lock into the last block, or into a fresh one when it would not
 * fit, so an event never spans two blocks. The queue's sizes list holds each event's byte length,
 * and readOffset marks the first live byte of the front block. TakeAll hands blocks, sizes, offset
 * and the current name table to a batch whose Next walks them with the same rules that DropOldest
 * uses.
 */
#include "node_binding/src/NodeEventQueue.h"

#include <cstring>

namespace {

// The encoding of one value: a kind byte, then
//   Bool                        one byte
//   signed kinds                zigzag varint
//   unsigned kinds              varint
//   Float, Double, LongDouble   eight bytes of a double
//   String, Buffer              varint length, bytes
//   Array                       varint count, values
//   Object                      varint count, (varint key length, key bytes, value) pairs
//   anything else               nothing (read back as Null)
void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    // Seven bits per byte, low bits first, with the top bit set on every byte but the last: 300
    // becomes 0xAC 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// A varint length followed by the raw bytes; a zero length writes only the single byte 0.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
    PutVarint(out, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
}

// Writes the kind byte first, so a nested Array or Object element carries its own kind and
// Reader::Value can recurse without knowing the outer structure.
void PutValue(std::vector<uint8_t>& out, const Variant& value) {
    const VariantKind kind = value.Kind();
    out.push_back(static_cast<uint8_t>(kind));
    switch (kind) {
    case VariantKind::Bool:
        out.push_back(value.BoolValue() ? 1 : 0);
        break;
    case VariantKind::Int8:
    case VariantKind::Int16:
    case VariantKind::Int32:
    case VariantKind::Long:
    case VariantKind::Int64: {
        const int64_t number = value.SignedValue();
        // Zigzag maps small magnitudes of either sign to small varints: 0→0, -1→1, 1→2, -3→5. The
        // arithmetic shift by 63 gives all ones for negatives and zero otherwise.
        PutVarint(out, (static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63));
        break;
    }
    case VariantKind::UInt8:
    case VariantKind::UInt16:
    case VariantKind::UInt32:
    case VariantKind::ULong:
    case VariantKind::UInt64:
        PutVarint(out, value.UnsignedValue());
        break;
    case VariantKind::Float:
    case VariantKind::Double:
    case VariantKind::LongDouble: {
        // Float and LongDouble are stored as a double too, so a LongDouble loses any precision
        // beyond a double and reads back at double precision.
        const double number = static_cast<double>(value.RealValue());
        uint8_t raw[sizeof number];
        std::memcpy(raw, &number, sizeof number);
        out.insert(out.end(), raw, raw + sizeof raw);
        break;
    }
    case VariantKind::String:
        PutBytes(out, value.Text().data(), value.Text().size());
        break;
    case VariantKind::Buffer:
        PutBytes(out, value.Bytes().data(), value.Bytes().size());
        break;
    case VariantKind::Array:
        PutVarint(out, value.Elements().size());
        for (const Variant& element : value.Elements()) {
            PutValue(out, element);
        }
        break;
    case VariantKind::Object:
        PutVarint(out, value.Entries().size());
        for (const auto& [key, entry] : value.Entries()) {
            PutBytes(out, key.data(), key.size());
            PutValue(out, entry);
        }
        break;
    default:
        // The kind byte already pushed is overwritten rather than removed, so the value still
        // takes exactly one byte.
        out.back() = static_cast<uint8_t>(VariantKind::Null);  // handles never outlive their call
        break;
    }
}

// Decodes PutValue's format from a bounded range; it never reads past end, answering zero, short
// lengths or empty values on truncated input instead.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : at(data), end(data + length) {}

    uint64_t Varint() {
        uint64_t value = 0;
        // Stops at the range end or after ten bytes, so a run of continuation bytes cannot loop
        // forever; a truncated varint yields the bits read so far.
        for (int shift = 0; at < end && shift < 64; shift += 7) {
            const uint8_t byte = *at++;
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                break;
            }
        }
        return value;
    }
    // Zero past the end of the range.
    uint8_t Byte() { return at < end ? *at++ : 0; }
    std::string Text() {
        const size_t length = Length();
        std::string text(reinterpret_cast<const char*>(at), length);
        at += length;
        return text;
    }
    const uint8_t* Raw(size_t& length) {
        length = Length();
        const uint8_t* start = at;
        at += length;
        return start;
    }

    // Mirrors PutValue case by case; each kind reads back into the same Variant kind it was
    // written from.
    Variant Value() {
        const auto kind = static_cast<VariantKind>(Byte());
        switch (kind) {
        case VariantKind::Bool:
            return Variant(Byte() != 0);
        case VariantKind::Int8:
        case VariantKind::Int16:
        case VariantKind::Int32:
        case VariantKind::Long:
        case VariantKind::Int64: {
            const uint64_t zigzag = Varint();
            // Undoes the zigzag: ~(z&1)+1 is all ones when the low bit is set, so 5 gives (5>>1) ^
            // ~0 = -3 and 6 gives 3.
            const auto number = static_cast<int64_t>((zigzag >> 1) ^ (~(zigzag & 1) + 1));
            switch (kind) {
            case VariantKind::Int8: return Variant::Int8(static_cast<int8_t>(number));
            case VariantKind::Int16: return Variant::Int16(static_cast<int16_t>(number));
            case VariantKind::Int32: return Variant::Int32(static_cast<int32_t>(number));
            case VariantKind::Long: return Variant::Long(static_cast<int32_t>(number));
            default: return Variant::Int64(number);
            }
        }
        case VariantKind::UInt8: return Variant::UInt8(static_cast<uint8_t>(Varint()));
        case VariantKind::UInt16: return Variant::UInt16(static_cast<uint16_t>(Varint()));
        case VariantKind::UInt32: return Variant::UInt32(static_cast<uint32_t>(Varint()));
        case VariantKind::ULong: return Variant::ULong(static_cast<uint32_t>(Varint()));
        case VariantKind::UInt64: return Variant::UInt64(Varint());
        case VariantKind::Float:
        case VariantKind::Double:
        case VariantKind::LongDouble: {
            double number = 0;
            // A truncated double is left at zero and the cursor does not move.
            if (end - at >= static_cast<ptrdiff_t>(sizeof number)) {
                std::memcpy(&number, at, sizeof number);
                at += sizeof number;
            }
            return kind == VariantKind::Float    ? Variant::Float(static_cast<float>(number))
                   : kind == VariantKind::Double ? Variant::Double(number)
                                                 : Variant::LongDouble(number);
        }
        case VariantKind::String:
            return Variant::String(Text());
        case VariantKind::Buffer: {
            size_t length = 0;
            const uint8_t* data = Raw(length);
            return Variant::Buffer(data, length);
        }
        case VariantKind::Array: {
            // Length clamps the count to the bytes left, so a corrupt count cannot reserve more
            // elements than the range could hold.
            const size_t count = Length();
            std::vector<Variant> elements;
            elements.reserve(count);
            for (size_t i = 0; i < count; ++i) {
                elements.push_back(Value());
            }
            return Variant::Array(std::move(elements));
        }
        case VariantKind::Object: {
            const size_t count = Length();
            std::map<std::string, Variant> entries;
            // On a repeated key emplace keeps the first value, though the second value is still
            // read so the cursor stays aligned.
            for (size_t i = 0; i < count; ++i) {
                std::string key = Text();
                entries.emplace(std::move(key), Value());
            }
            return Variant::Object(std::move(entries));
        }
        default:
            return Variant();
        }
    }

private:
    // A length or count, never more than what is left to read.
    size_t Length() {
        // Clamped so that Text and Raw never step past end: a claimed length of 1000 with 12 bytes
        // left gives 12.
        const uint64_t length = Varint();
        const auto left = static_cast<uint64_t>(end - at);
        return static_cast<size_t>(length < left ? length : left);
    }

    const uint8_t* at;
    const uint8_t* end;
};

}  // namespace

// Each event lies wholly inside one block, so once readOffset + size passes the front block's used
// bytes, that block is exhausted and the next one starts at offset 0. The batch's own Reader is
// limited to exactly size bytes.
bool NodeEventBatch::Next(NodeEvent& event) {
    if (sizes.empty()) {
        return false;
    }
    const size_t size = sizes.front();
    sizes.pop_front();
    while (!blocks.empty() && readOffset + size > blocks.front().used) {
        blocks.pop_front();
        readOffset = 0;
    }
    // Sizes with no block left to hold them are discarded so later calls also answer false.
    if (blocks.empty()) {
        sizes.clear();
        return false;
    }
    Reader reader(blocks.front().bytes.get() + readOffset, size);
    readOffset += size;
    const uint64_t nameId = reader.Varint();
    // Id 0 means the name was written inline; ids 1..n index the table snapshot this batch was
    // taken with, and an id past it reads back as an empty name.
    if (nameId == 0) {
        event.name = reader.Text();
    } else {
        event.name = nameId <= names->size() ? (*names)[nameId - 1] : std::string();
    }
    const uint64_t count = reader.Varint();
    event.parameters.clear();
    // Every encoded value takes at least one byte, so capping at size bounds the loop even when
    // the count is corrupt.
    for (uint64_t i = 0; i < count && i < size; ++i) {
        event.parameters.push_back(reader.Value());
    }
    return true;
}

NodeEventQueue::NodeEventQueue() : names(std::make_shared<const std::vector<std::string>>()) {}

// Called with the mutex held from Append. Ids start at 1 because 0 marks an inline name; after 256
// distinct names every new name is written in full with each event.
uint32_t NodeEventQueue::NameId(const std::string& name) {
    static constexpr size_t kMaxNames = 256;
    const auto found = nameIds.find(name);
    if (found != nameIds.end()) {
        return found->second;
    }
    if (names->size() >= kMaxNames) {
        return 0;  // written out in full
    }
    // Batches already taken keep the table they were written with; a new name gets a new table.
    auto grown = std::make_shared<std::vector<std::string>>(*names);
    grown->push_back(name);
    const auto id = static_cast<uint32_t>(grown->size());
    names = std::move(grown);
    nameIds.emplace(name, id);
    return id;
}

// The thread_local buffers are reused by each calling thread, so steady appends do not allocate
// for encoding.
bool NodeEventQueue::Append(const std::string& name, const std::vector<Variant>& parameters) {
    // The parameters are encoded before the lock is taken; only the name's number needs it.
    thread_local std::vector<uint8_t> encoded;
    encoded.clear();
    PutVarint(encoded, parameters.size());
    for (const Variant& parameter : parameters) {
        PutValue(encoded, parameter);
    }
    thread_local std::vector<uint8_t> header;
    header.clear();
    std::lock_guard lock(mutex);
    const uint32_t nameId = NameId(name);
    PutVarint(header, nameId);
    if (nameId == 0) {
        PutBytes(header, name.data(), name.size());
    }
    const size_t size = header.size() + encoded.size();
    // An event bigger than a standard 64 KiB block gets a block of its own exact size.
    const size_t newBlock = size > kBlockBytes ? size : kBlockBytes;
    // Even an empty queue holds the event's block and its size entry, so an event that cannot fit
    // beside one standard block under the 64 MiB bound is refused before anything is dropped.
    if (size + sizeof(uint32_t) + kBlockBytes > kMemoryBound) {
        return false;  // an event that alone would not fit is not kept
    }
    // The count bound is checked first: with more than 1,000,000 events queued, ten go before the
    // memory check runs.
    if (sizes.size() > kBound) {
        DropOldest(kDropCount);
    }
    const bool fitsLastBlock = !blocks.empty() && blocks.back().used + size <= blocks.back().capacity;
    // Memory after this append: current block capacity, plus a new block unless the event fits the
    // last one, plus four bytes per size entry including the new one.
    auto overBound = [&] {
        const size_t blocksAfter = blockBytes + (fitsLastBlock ? 0 : newBlock);
        return blocksAfter + (sizes.size() + 1) * sizeof(uint32_t) > kMemoryBound;
    };
    while (!sizes.empty() && overBound()) {
        DropOldest(kDropCount);
    }
    const bool wasEmpty = sizes.empty();
    if (blocks.empty() || blocks.back().used + size > blocks.back().capacity) {
        EventBlock block;
        block.bytes = std::make_unique<uint8_t[]>(newBlock);
        block.capacity = newBlock;
        blocks.push_back(std::move(block));
        blockBytes += newBlock;
        // readOffset refers to the front block, so a block that becomes the front must start
        // reading from 0.
        if (blocks.size() == 1) {
            readOffset = 0;
        }
    }
    EventBlock& last = blocks.back();
    std::memcpy(last.bytes.get() + last.used, header.data(), header.size());
    std::memcpy(last.bytes.get() + last.used + header.size(), encoded.data(), encoded.size());
    last.used += size;
    sizes.push_back(static_cast<uint32_t>(size));
    // True only for the first event after the queue was empty, so the caller wakes the drainer
    // once per batch rather than on every append.
    return wasEmpty;
}

// Skips events exactly as Next does, releasing each exhausted front block and subtracting its
// capacity from blockBytes.
void NodeEventQueue::DropOldest(size_t count) {
    for (size_t i = 0; i < count && !sizes.empty(); ++i) {
        const size_t size = sizes.front();
        sizes.pop_front();
        while (!blocks.empty() && readOffset + size > blocks.front().used) {
            blockBytes -= blocks.front().capacity;
            blocks.pop_front();
            readOffset = 0;
        }
        readOffset += size;
    }
    // Once no event is left, any partly used block is freed and the offset is restarted.
    if (sizes.empty()) {
        Reset();
    }
}

void NodeEventQueue::Reset() {
    blocks.clear();
    sizes.clear();
    readOffset = 0;
    blockBytes = 0;
}

// The name table is shared, not reset, so ids written into this batch and any later ones keep the
// same meaning; nameIds stays as it is.
NodeEventBatch NodeEventQueue::TakeAll() {
    NodeEventBatch batch;
    std::lock_guard lock(mutex);
    batch.blocks.swap(blocks);
    batch.sizes.swap(sizes);
    batch.readOffset = readOffset;
    batch.names = names;
    Reset();
    return batch;
}

void NodeEventQueue::Clear() {
    NodeEventBatch dropped = TakeAll();  // freed after the lock is released
}

size_t NodeEventQueue::Size() const {
    std::lock_guard lock(mutex);
    return sizes.size();
}

// Four bytes per event for the sizes list, matching the check in Append.
size_t NodeEventQueue::MemoryInUse() const {
    std::lock_guard lock(mutex);
    return blockBytes + sizes.size() * sizeof(uint32_t);
}

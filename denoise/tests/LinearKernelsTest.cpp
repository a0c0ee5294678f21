// The native linear layers against the translated ones, on every layer of the RNNoise model: the
// whole linear memory must come out bit for bit the same (outputs and the module's scratch bytes),
// for plain, out-of-range and non-finite inputs, with SSE2 and with AVX2. Where a precondition does
// not hold, the native side must decline and leave memory untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "denoise/wasm/LinearKernels.h"
#include "denoise/wasm/WasmRuntime.h"
#include "rnnoise_wasm.h"

extern "C" {
// What the module's imports see; these tests never call them.
struct Z_env_instance_t {};
}

namespace {

// Layer records lie back to back from the state address, 36 bytes each. The field offsets are byte
// offsets within one record, and offset 8 is read later as the weights address.
constexpr u32 kLayerBytes = 36;  // nine 32-bit fields
constexpr u32 kFieldIndex = 16, kFieldInputs = 28, kFieldOutputs = 32;

// The model's layers in the order of its LinearLayer records.
struct LayerShape {
    const char* name;
    int inputs, outputs;
    bool floatWeights;
};
// The order and sizes must match the records in the module's state. The test checks inputs and
// outputs for each record before using it. floatWeights marks the layers where non-finite inputs
// are left to the translated code.
constexpr LayerShape kLayers[] = {
    {"conv1", 195, 128, true},           {"conv2", 384, 384, false},
    {"gru1 input", 384, 1152, false},    {"gru1 recurrent", 384, 1152, false},
    {"gru2 input", 384, 1152, false},    {"gru2 recurrent", 384, 1152, false},
    {"gru3 input", 384, 1152, false},    {"gru3 recurrent", 384, 1152, false},
    {"dense out", 384, 32, true},        {"vad", 384, 1, true},
};

// Passes a std::function to the runtime's C callback through its void* context. The result is the
// trap the body raised, or WASM_RT_TRAP_NONE.
wasm_rt_trap_t Guarded(const std::function<void()>& body) {
    return zento_wasm_call([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                           const_cast<std::function<void()>*>(&body));
}

class LinearKernels : public ::testing::Test {
public:
    // Initialises the module once per suite. Each test then builds its own instance in SetUp.
    static void SetUpTestSuite() { ASSERT_EQ(Guarded([] { Z_rnnoise_init_module(); }), WASM_RT_TRAP_NONE); }

    // Each test gets a fresh instance: instantiate it, run its constructors, create the state that
    // holds the layer records, and allocate input and output buffers of 8192 bytes (2048 floats)
    // each in linear memory. A zero address means creation or allocation failed.
    void SetUp() override {
        ASSERT_EQ(Guarded([&] {
                      Z_rnnoise_instantiate(&instance, &env);
                      Z_rnnoiseZ___wasm_call_ctors(&instance);
                      state = Z_rnnoiseZ_rnnoise_create(&instance, 0);
                      in = Z_rnnoiseZ_malloc(&instance, 2048 * 4);
                      out = Z_rnnoiseZ_malloc(&instance, 2048 * 4);
                  }),
                  WASM_RT_TRAP_NONE);
        ASSERT_NE(state, 0u);
        ASSERT_NE(in, 0u);
        ASSERT_NE(out, 0u);
    }
    void TearDown() override { Z_rnnoise_free(&instance); }

    uint8_t* Memory() { return instance.w2c_memory.data; }
    // Snapshot copies the whole linear memory. Restore writes such a copy back and relies on the
    // memory not having changed size since the snapshot.
    std::vector<uint8_t> Snapshot() { return {Memory(), Memory() + instance.w2c_memory.size}; }
    void Restore(const std::vector<uint8_t>& image) { std::memcpy(Memory(), image.data(), image.size()); }
    // Addresses are byte offsets into linear memory. memcpy reads a field at any alignment.
    u32 Field(u32 layer, u32 offset) {
        u32 value;
        std::memcpy(&value, Memory() + layer + offset, 4);
        return value;
    }
    void SetField(u32 layer, u32 offset, u32 value) { std::memcpy(Memory() + layer + offset, &value, 4); }
    // Writes values.size() * 4 bytes at in, so the vector must fit in the 8192-byte input buffer.
    void SetInputs(const std::vector<float>& values) { std::memcpy(Memory() + in, values.data(), values.size() * 4); }

    // Runs the native layer with the chosen kernel set, passing the memory base, its size and the
    // current stack pointer. It returns true when the native side handled the call and false when
    // it declined.
    bool Native(ZentoLinearKernels kernels, u32 layer, u32 to, u32 from) {
        return zento_rnnoise_linear_with(kernels, Memory(), instance.w2c_memory.size, instance.w2c___stack_pointer,
                                         layer, to, from);
    }
    // Runs the translated layer on the memory as it is and returns the memory it leaves, then puts
    // the memory back.
    std::vector<uint8_t> Translated(u32 layer, u32 to, u32 from) {
        // Putting the memory back lets the native run that follows start from the very same bytes.
        const std::vector<uint8_t> before = Snapshot();
        EXPECT_EQ(Guarded([&] { Z_rnnoise_compute_linear_translated(&instance, layer, to, from); }),
                  WASM_RT_TRAP_NONE);
        std::vector<uint8_t> after = Snapshot();
        Restore(before);
        return after;
    }

    // SSE2 is always tested. AVX2 is tested only when the CPU reports it.
    std::vector<ZentoLinearKernels> KernelSets() {
        std::vector<ZentoLinearKernels> sets = {ZENTO_LINEAR_SSE2};
        if (zento_rnnoise_linear_has_avx2()) sets.push_back(ZENTO_LINEAR_AVX2);
        return sets;
    }

    Z_env_instance_t env;
    Z_rnnoise_instance_t instance{};
    u32 state = 0, in = 0, out = 0;
};

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Vectors of different sizes report a difference at index 0.
    if (a.size() != b.size()) return 0;
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : mismatch.first - a.begin();
}

TEST_F(LinearKernels, EveryModelLayerLeavesMemoryBitForBitAsTheTranslatedCode) {
    // A fixed seed gives the same inputs on every run.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), wide(-300.0f, 300.0f);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // In the third input kind, every third input is drawn from this list and the rest come from
    // unit.
    const float specials[] = {nan, -nan, inf, -inf, -0.0f, 0.0f, 1e30f, -1e30f, 1e-40f, 1.0f, -1.0f, 0.5f / 127,
                              -0.5f / 127, 1.5f / 127, 2.5f / 127, 127.5f / 127, 128.5f / 127, 3e7f, 2.2e7f};
    struct InputKind {
        const char* name;
        std::function<float(int)> value;
        bool finite;
    };
    const InputKind kinds[] = {
        {"activations in [-1, 1]", [&](int) { return unit(random); }, true},
        {"beyond [-1, 1], wrapping when quantised", [&](int) { return wide(random); }, true},
        {"NaN, infinities, rounding ties, huge and tiny",
         [&](int i) { return i % 3 == 0 ? specials[random() % std::size(specials)] : unit(random); }, false},
    };

    for (size_t k = 0; k < std::size(kLayers); ++k) {
        const LayerShape& shape = kLayers[k];
        // Record k starts k * 36 bytes after state.
        const u32 layer = state + static_cast<u32>(k) * kLayerBytes;
        ASSERT_EQ(Field(layer, kFieldInputs), u32(shape.inputs)) << shape.name;
        ASSERT_EQ(Field(layer, kFieldOutputs), u32(shape.outputs)) << shape.name;
        for (const InputKind& kind : kinds) {
            std::vector<float> inputs(shape.inputs);
            for (int i = 0; i < shape.inputs; ++i) inputs[i] = kind.value(i);
            SetInputs(inputs);
            // Gives the output buffer the same nonzero content before the translated run and
            // before each native run.
            std::memset(Memory() + out, 0x5A, 2048 * 4);  // whatever the output held before
            const std::vector<uint8_t> expected = Translated(layer, out, in);
            const std::vector<uint8_t> before = Snapshot();
            // Float weights with non-finite inputs stay with the translated code (NaN payloads).
            const bool handled = kind.finite || !shape.floatWeights;
            for (const ZentoLinearKernels kernels : KernelSets()) {
                SCOPED_TRACE(std::string(shape.name) + ", " + kind.name +
                             (kernels == ZENTO_LINEAR_AVX2 ? ", AVX2" : ", SSE2"));
                // A mismatch in whether the call was handled stops the rest of this test.
                ASSERT_EQ(Native(kernels, layer, out, in), handled);
                EXPECT_EQ(FirstDifference(Snapshot(), handled ? expected : before), -1);
                // Restoring lets the next kernel set start from the same memory.
                Restore(before);
            }
        }
    }
}

TEST_F(LinearKernels, DeclinesWhatItCannotProveAndLeavesMemoryUntouched) {
    // Records 1, 2 and 3, in the order of kLayers.
    const u32 conv2 = state + 1 * kLayerBytes, gru1Input = state + 2 * kLayerBytes, gruRecurrent = state + 3 * kLayerBytes;
    const u32 size = instance.w2c_memory.size;
    std::vector<float> inputs(384, 0.25f);
    SetInputs(inputs);
    struct Case {
        const char* what;
        std::function<void(LinearKernels&)> change;  // of the memory, before the call
        u32 layer, to, from;
    };
    // conv2Weights is the address read from offset 8 of conv2's record. stack is the current stack
    // pointer.
    const u32 stack = instance.w2c___stack_pointer, conv2Weights = Field(conv2, 8);
    // A scratch index for gru1 input: one block per group at position 381 (past the last 4 inputs).
    const u32 badIndex = out + 4096;
    // Each case breaks one precondition, either through the addresses passed in or through a
    // change made to memory first.
    const Case cases[] = {
        {"output overlapping the input", nullptr, conv2, in + 64, in},
        {"output overlapping the weights", nullptr, conv2, conv2Weights + 1000, in},
        {"layer record past the end", nullptr, size - 20, out, in},
        {"input past the end", nullptr, conv2, out, size - 100},
        {"output over the quantisation scratch", nullptr, conv2, stack - 2048 + 100, in},
        {"sparse position past the inputs",
         [=](LinearKernels& t) {
             // Every group gets the same entry, the pair 1 and 381 as two 32-bit words, so
             // whichever group is checked first finds the bad position.
             for (u32 g = 0; g < 1152 / 8; ++g) {
                 const u32 entry[2] = {1, 381};
                 std::memcpy(t.Memory() + badIndex + g * 8, entry, 8);
             }
             t.SetField(gru1Input, kFieldIndex, badIndex);
         },
         gru1Input, out, in},
        {"rows not a multiple of 8", [=](LinearKernels& t) { t.SetField(conv2, kFieldOutputs, 380); }, conv2, out, in},
        {"diagonal longer than the outputs", [=](LinearKernels& t) { t.SetField(gruRecurrent, kFieldOutputs, 1144); },
         gruRecurrent, out, in},
        {"no inputs", [=](LinearKernels& t) { t.SetField(conv2, kFieldInputs, 0); }, conv2, out, in},
    };
    // pristine is taken before the case's change and before after it. Restoring pristine keeps one
    // case's change from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> pristine = Snapshot();
        if (c.change) c.change(*this);
        const std::vector<uint8_t> before = Snapshot();
        for (const ZentoLinearKernels kernels : KernelSets()) {
            EXPECT_FALSE(Native(kernels, c.layer, c.to, c.from));
            EXPECT_EQ(FirstDifference(Snapshot(), before), -1);
        }
        Restore(pristine);
    }
    // The untouched layers are handled, so the cases above decline for their own reason.
    for (const ZentoLinearKernels kernels : KernelSets()) {
        // Both layers, called with valid addresses on the restored memory, must be handled.
        EXPECT_TRUE(Native(kernels, conv2, out, in));
        EXPECT_TRUE(Native(kernels, gru1Input, out, in));
    }
}

}  // namespace

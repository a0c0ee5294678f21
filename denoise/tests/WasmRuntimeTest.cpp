// The wasm runtime under a small translated module: every trap comes back as a result on the
// thread that caused it, memory grows with its contents kept and stops at the runtime's limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "denoise/wasm/WasmRuntime.h"
#include "traps_wasm.h"

namespace {

class WasmRuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Z_traps_init_module(); }
    void SetUp() override {
        ASSERT_EQ(Guarded([&] { Z_traps_instantiate(&instance); }), WASM_RT_TRAP_NONE);
    }
    void TearDown() override { Z_traps_free(&instance); }

    static wasm_rt_trap_t Guarded(const std::function<void()>& body) {
        return zento_wasm_call([](void* context) { (*static_cast<const std::function<void()>*>(context))(); },
                               const_cast<std::function<void()>*>(&body));
    }

    Z_traps_instance_t instance{};
};

TEST_F(WasmRuntimeTest, EachFaultBecomesItsTrapAndTheInstanceStaysUsable) {
    const u32 lastWord = 65536 - 4;
    struct Case {
        const char* what;
        std::function<void(Z_traps_instance_t*)> call;
        wasm_rt_trap_t trap;
    };
    const Case cases[] = {
        {"load past the end", [](auto* i) { Z_trapsZ_load(i, 65536 - 3); }, WASM_RT_TRAP_OOB},
        {"load at 4 GiB - 1", [](auto* i) { Z_trapsZ_load(i, 0xffffffffu); }, WASM_RT_TRAP_OOB},
        {"store past the end", [](auto* i) { Z_trapsZ_store(i, 65536, 1); }, WASM_RT_TRAP_OOB},
        {"divide by zero", [](auto* i) { Z_trapsZ_divide(i, 1, 0); }, WASM_RT_TRAP_DIV_BY_ZERO},
        {"INT_MIN / -1", [](auto* i) { Z_trapsZ_divide(i, 0x80000000u, 0xffffffffu); }, WASM_RT_TRAP_INT_OVERFLOW},
        {"truncate NaN", [](auto* i) { Z_trapsZ_truncate(i, NAN); }, WASM_RT_TRAP_INVALID_CONVERSION},
        {"unreachable", [](auto* i) { Z_trapsZ_fail(i); }, WASM_RT_TRAP_UNREACHABLE},
        {"last word in bounds", [=](auto* i) { Z_trapsZ_store(i, lastWord, 7); }, WASM_RT_TRAP_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Guarded([&] { c.call(&instance); }), c.trap);
        u32 value = 0;
        EXPECT_EQ(Guarded([&] { value = Z_trapsZ_divide(&instance, 84, 2); }), WASM_RT_TRAP_NONE);
        EXPECT_EQ(value, 42u);
    }
}

// Accesses from one base address share their bounds check; each must still trap exactly when its
// own bytes leave the memory, whatever its offset and width and wherever it sits in its group.
TEST_F(WasmRuntimeTest, EveryAccessTrapsExactlyWhenItsBytesLeaveTheMemory) {
    struct Case {
        const char* what;
        std::function<void(Z_traps_instance_t*, u32)> call;
        u32 firstOutside;  // the lowest address argument that reaches past the memory's end
    };
    const u32 size = 65536;
    const Case cases[] = {
        {"i32 at offset 4092", [](auto* i, u32 a) { Z_trapsZ_load_offset_4092(i, a); }, size - 4096 + 1},
        {"i32 at offset 4093", [](auto* i, u32 a) { Z_trapsZ_load_offset_4093(i, a); }, size - 4097 + 1},
        {"i32 at offset 4 GiB - 4", [](auto* i, u32 a) { Z_trapsZ_load_offset_max(i, a); }, 0},
        {"byte", [](auto* i, u32 a) { Z_trapsZ_load_byte(i, a); }, size},
        {"i64 at offset 8", [](auto* i, u32 a) { Z_trapsZ_load_i64_offset_8(i, a); }, size - 16 + 1},
        {"i32 store at offset 4092", [](auto* i, u32 a) { Z_trapsZ_store_offset_4092(i, a); }, size - 4096 + 1},
        {"four loads from one base", [](auto* i, u32 a) { Z_trapsZ_load_four(i, a); }, size - 16 + 1},
        {"four stores from one base", [](auto* i, u32 a) { Z_trapsZ_store_four(i, a); }, size - 16 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.firstOutside > 0) {
            EXPECT_EQ(Guarded([&] { c.call(&instance, c.firstOutside - 1); }), WASM_RT_TRAP_NONE);
        }
        EXPECT_EQ(Guarded([&] { c.call(&instance, c.firstOutside); }), WASM_RT_TRAP_OOB);
        EXPECT_EQ(Guarded([&] { c.call(&instance, 0xffffffffu); }), WASM_RT_TRAP_OOB);
    }
}

TEST_F(WasmRuntimeTest, TrapReachesOnlyTheInnermostGuard) {
    wasm_rt_trap_t inner = WASM_RT_TRAP_NONE;
    bool continuedAfterInner = false;
    const wasm_rt_trap_t outer = Guarded([&] {
        inner = Guarded([&] { Z_trapsZ_fail(&instance); });
        continuedAfterInner = true;
        Z_trapsZ_load(&instance, 70000);
    });
    EXPECT_EQ(inner, WASM_RT_TRAP_UNREACHABLE);
    EXPECT_TRUE(continuedAfterInner);
    EXPECT_EQ(outer, WASM_RT_TRAP_OOB);
}

TEST_F(WasmRuntimeTest, MemoryGrowsKeepingContentsUpToTheLimit) {
    u32 previous = 0, pages = 0, kept = 0, fresh = 1, refused = 0;
    ASSERT_EQ(Guarded([&] {
                  Z_trapsZ_store(&instance, 1000, 0x5a5a5a5a);
                  previous = Z_trapsZ_grow(&instance, 99);
                  pages = Z_trapsZ_pages(&instance);
                  kept = Z_trapsZ_load(&instance, 1000);
                  fresh = Z_trapsZ_load(&instance, 100 * 65536 - 4);
                  refused = Z_trapsZ_grow(&instance, ZENTO_WASM_MAX_PAGES);  // the module allows 4096
              }),
              WASM_RT_TRAP_NONE);
    EXPECT_EQ(previous, 1u);
    EXPECT_EQ(pages, 100u);
    EXPECT_EQ(kept, 0x5a5a5a5au);
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(refused, 0xffffffffu);
    EXPECT_EQ(Guarded([&] { Z_trapsZ_load(&instance, 100 * 65536); }), WASM_RT_TRAP_OOB);
}

// Translated functions keep the memory's base and size in locals; growth inside a function, by
// memory.grow or by a callee, must be seen by the accesses that follow it.
TEST_F(WasmRuntimeTest, AccessesAfterGrowthInTheSameFunctionSeeTheNewMemory) {
    using Grower = u32 (*)(Z_traps_instance_t*, u32, u32, u32);
    for (const Grower grow : {Grower{Z_trapsZ_grow_then_store}, Grower{Z_trapsZ_call_grow_then_store}}) {
        Z_traps_instance_t fresh{};
        ASSERT_EQ(Guarded([&] { Z_traps_instantiate(&fresh); }), WASM_RT_TRAP_NONE);
        u32 stored = 0;
        const u32 lastWordOfNewPages = 64 * 65536 - 4;
        EXPECT_EQ(Guarded([&] { stored = grow(&fresh, 63, lastWordOfNewPages, 0x1234u); }), WASM_RT_TRAP_NONE);
        EXPECT_EQ(stored, 0x1234u);
        EXPECT_EQ(Guarded([&] { grow(&fresh, 0, 64 * 65536, 1); }), WASM_RT_TRAP_OOB);
        Z_traps_free(&fresh);
    }
}

TEST_F(WasmRuntimeTest, TrapsOnOneThreadDoNotReachAnother) {
    Z_traps_instance_t other{};
    ASSERT_EQ(Guarded([&] { Z_traps_instantiate(&other); }), WASM_RT_TRAP_NONE);
    int trapsA = 0, cleanB = 0;
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i) {
            trapsA += Guarded([&] { Z_trapsZ_load(&instance, 1u << 20); }) == WASM_RT_TRAP_OOB;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 2000; ++i) {
            cleanB += Guarded([&] { Z_trapsZ_store(&other, 8, i); }) == WASM_RT_TRAP_NONE;
        }
    });
    a.join();
    b.join();
    Z_traps_free(&other);
    EXPECT_EQ(trapsA, 2000);
    EXPECT_EQ(cleanB, 2000);
}

// An instance that starts from an image sees its contents; what it writes stays its own.
TEST_F(WasmRuntimeTest, InstancesStartingFromAnImageShareItCopyOnWrite) {
    ASSERT_EQ(Guarded([&] { Z_trapsZ_store(&instance, 1000, 0x5a5a5a5a); }), WASM_RT_TRAP_NONE);
    ZentoWasmImage* image = zento_wasm_image_create(&instance.w2c_memory);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(Guarded([&] { Z_trapsZ_store(&instance, 1000, 1); }), WASM_RT_TRAP_NONE);  // after the image

    Z_traps_instance_t first{}, second{}, plain{};
    u32 seen = 0, seenBySecond = 0, grownKept = 0, seenWithout = 1;
    ASSERT_EQ(Guarded([&] {
                  zento_wasm_next_memory_from(image);
                  Z_traps_instantiate(&first);
                  zento_wasm_next_memory_from(image);
                  Z_traps_instantiate(&second);
                  Z_traps_instantiate(&plain);  // no image named: zeroed memory
                  seen = Z_trapsZ_load(&first, 1000);
                  Z_trapsZ_store(&first, 1000, 7);
                  seenBySecond = Z_trapsZ_load(&second, 1000);
                  Z_trapsZ_grow(&first, 3);
                  grownKept = Z_trapsZ_load(&first, 1000);
                  seenWithout = Z_trapsZ_load(&plain, 1000);
              }),
              WASM_RT_TRAP_NONE);
    EXPECT_EQ(seen, 0x5a5a5a5au);
    EXPECT_EQ(seenBySecond, 0x5a5a5a5au);
    EXPECT_EQ(grownKept, 7u);
    EXPECT_EQ(seenWithout, 0u);
    Z_traps_free(&first);
    Z_traps_free(&second);
    Z_traps_free(&plain);
    zento_wasm_image_destroy(image);
}

// Registers more function signatures than the runtime keeps, in a guarded call: 0 when that
// trapped for want of room after an existing signature was found again under its first index.
int RegisterTooManyFunctionTypes() {
    struct Ids {
        uint32_t first = 0, again = 1;
    } ids;
    const wasm_rt_trap_t trap = zento_wasm_call(
        [](void* context) {
            static const wasm_rt_type_t kinds[] = {WASM_RT_I32, WASM_RT_I64, WASM_RT_F32, WASM_RT_F64, WASM_RT_FUNCREF};
            auto* ids = static_cast<Ids*>(context);
            ids->first = wasm_rt_register_func_type(1, 1, WASM_RT_I32, WASM_RT_F64);
            ids->again = wasm_rt_register_func_type(1, 1, WASM_RT_I32, WASM_RT_F64);
            for (const auto a : kinds)  // 625 signatures
                for (const auto b : kinds)
                    for (const auto c : kinds)
                        for (const auto d : kinds) wasm_rt_register_func_type(4, 0, a, b, c, d);
        },
        &ids);
    return trap == WASM_RT_TRAP_EXHAUSTION && ids.first == ids.again ? 0 : 1;
}

// Function types live in fixed storage: registering never allocates, and a module with more
// signatures than fit gets a trap in its guarded call instead of an abort of the host.
TEST(WasmRuntimeDeathTest, TooManyFunctionTypesTrapInsteadOfAborting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with an empty registry
    EXPECT_EXIT(std::exit(RegisterTooManyFunctionTypes()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

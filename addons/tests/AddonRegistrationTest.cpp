// How the add-ons present themselves to the process that loads them: the Node-API version the
// window add-on declares, and the name the script runner registers under while it is loaded. This
// program stands in for the host, with the one Node-API function a module calls at load time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <node_api.h>

#include <cstring>

namespace {
const napi_module* registered = nullptr;
}  // namespace

extern "C" __attribute__((visibility("default"))) void napi_module_register(napi_module* module) {
    registered = module;
}

namespace {

// Function symbols stay unbound until called, so the modules load without Node.
void* Load(const char* path) { return dlopen(path, RTLD_LAZY | RTLD_LOCAL); }

TEST(AddonRegistration, WindowInfoDeclaresTheExperimentalNodeApiVersion) {
    void* module = Load(KVHELPER_EXT_PATH);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto version = reinterpret_cast<int32_t (*)()>(dlsym(module, "node_api_module_get_api_version_v1"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 2147483647);
    EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
    EXPECT_EQ(registered, nullptr);
}

TEST(AddonRegistration, ScriptRunnerRegistersAsKvNodeExtWhileLoading) {
    registered = nullptr;
    void* module = Load(SCRIPT_RUNNER_EXT_PATH);
    ASSERT_NE(module, nullptr) << dlerror();
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->nm_modname, "kv_node_ext");
    EXPECT_NE(registered->nm_register_func, nullptr);
    EXPECT_EQ(dlsym(module, "napi_register_module_v1"), nullptr);
}

}  // namespace

// KvHelperExt.node: the desktop window list for the shell's JavaScript.
//   GetDesktopWindowInfo() -> JSON text of the visible top-level windows, topmost first.
// Runs on the JavaScript thread; the window queries share the process's X connection.
#include <iostream>

#include <napi.h>

#include "addons/window_info/DesktopWindowInfo.h"
#include "platform/x11/X11WindowSystem.h"

namespace {

Napi::Value GetDesktopWindowInfo(const Napi::CallbackInfo& info) {
    static Zento::Platform::X11WindowSystem windows;
    return Napi::String::New(info.Env(), Zento::KvHelperExt::GetDesktopWindowInfoJson(windows, std::cout));
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    exports.Set("GetDesktopWindowInfo", Napi::Function::New(env, GetDesktopWindowInfo, "GetDesktopWindowInfo"));
    return exports;
}

}  // namespace

NODE_API_MODULE(KvHelperExt, Init)

// What the engine library does as it is loaded and unloaded: crash reports for the host process,
// and the one reading of the settings, before a host thread can change the environment.
#include "engine/util/Settings.h"
#include "engine/util/ZentoExceptionHandler.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
    Zento::Settings::Process();
    Zento::ZentoExceptionHandler::Install();
}

__attribute__((destructor)) void OnLibraryUnload() { Zento::ZentoExceptionHandler::Uninstall(); }

}  // namespace

// What the engine library does as it is loaded and unloaded: crash reports for the host process.
#include "engine/util/ZentoExceptionHandler.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { Zento::ZentoExceptionHandler::Install(); }

__attribute__((destructor)) void OnLibraryUnload() { Zento::ZentoExceptionHandler::Uninstall(); }

}  // namespace

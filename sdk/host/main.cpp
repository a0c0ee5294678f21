// A host program that knows only an installed SDK: it prints the versions of the three libraries.
#include <ZentoConferenceEngine/ZentoConferenceEngine.h>
#include <ZentoWGC/ZentoWGC.h>
#include <NoiseSuppressor/NoiseSuppressor.h>

#include <cstdio>
#include <cstring>

int main() {
    char engine[64] = {};
    char capture[64] = {};
    char denoise[64] = {};
    ZentoConferenceEngine::GetSDKVersion(engine, sizeof engine);
    zento_get_version(capture, sizeof capture);
    DOROZ::NoiseSuppressor::GetVersion(denoise, sizeof denoise);
    std::printf("engine %s, capture %s, noise suppressor %s\n", engine, capture, denoise);
    return std::strlen(engine) && std::strlen(capture) && std::strlen(denoise) ? 0 : 1;
}

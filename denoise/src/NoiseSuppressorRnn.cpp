/*
 * Runs RNNoise through the translated module. The constructor creates a module instance, and
 * Process checks the frame, denoises a private copy and writes it back; the destructor releases
 * the instance. A failed creation or a trap during processing leaves the state empty, and from
 * then on Process returns -1. Each log line carries the suppressor's id.
 */
#include "NoiseSuppressorRnn.h"

#include <cstring>

#include "SuppressorLog.h"

namespace DOROZ {

namespace {
constexpr char kConstructor[] = "DOROZ::NoiseSuppressorRnn::NoiseSuppressorRnn";
constexpr char kDestructor[] = "DOROZ::NoiseSuppressorRnn::~NoiseSuppressorRnn";
constexpr char kProcess[] = "DOROZ::NoiseSuppressorRnn::Process";
}  // namespace

NoiseSuppressorRnn::NoiseSuppressorRnn() {
    wasm_rt_trap_t trap = WASM_RT_TRAP_NONE;
    // The module reports why creation failed through trap; the object is still built, with an
    // empty state.
    m_pDenoiseState.reset(rnnoise_module_create(&trap));
    if (!m_pDenoiseState) {
        DOROZ_LOG(ERROR, kConstructor, "[%s] rnnoise_create failed (%s)!!!", m_strId.c_str(), wasm_rt_strerror(trap));
    }
    DOROZ_LOG(INFO, kConstructor, "[%s] +++", m_strId.c_str());
}

NoiseSuppressorRnn::~NoiseSuppressorRnn() {
    // The instance is released before the final log line is written.
    m_pDenoiseState.reset();
    DOROZ_LOG(INFO, kDestructor, "[%s] ~~~", m_strId.c_str());
}

int NoiseSuppressorRnn::Process(float* audio, int samples) {
    if (!m_pDenoiseState) {
        DOROZ_LOG(ERROR, kProcess, "[%s] denoise state had't be created!!!", m_strId.c_str());
        return -1;
    }
    if (audio == nullptr) {
        DOROZ_LOG(ERROR, kProcess, "[%s] in param pAudioData(null) is invalid, ignore!!!", m_strId.c_str());
        return -2;
    }
    if (samples != kFrameSamples) {
        DOROZ_LOG(ERROR, kProcess, "[%s] in param samplesSize(%d) is invalid, must be %d, ignore!!!", m_strId.c_str(),
                  samples, kFrameSamples);
        return -3;
    }
    // The module works on m_frame, so a trap leaves the caller's frame as it was.
    std::memcpy(m_frame, audio, sizeof m_frame);
    const wasm_rt_trap_t trap = rnnoise_module_process(m_pDenoiseState.get(), m_frame);
    if (trap != WASM_RT_TRAP_NONE) {
        // The module's state is unknown after a trap: drop it, so that later calls answer -1.
        DOROZ_LOG(ERROR, kProcess, "[%s] rnnoise_process_frame trapped (%s), denoise state released!!!",
                  m_strId.c_str(), wasm_rt_strerror(trap));
        m_pDenoiseState.reset();
        return -1;
    }
    std::memcpy(audio, m_frame, sizeof m_frame);
    return 0;
}

}  // namespace DOROZ

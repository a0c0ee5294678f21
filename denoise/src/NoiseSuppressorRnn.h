// The one suppressor implementation: an RNNoise denoise state with the built-in model, in its own
// instance of the translated RNNoise module, and a working copy of the frame being processed.
#pragma once

#include <memory>

#include "NoiseSuppressor.h"
#include "denoise/wasm/RnnoiseModule.h"

namespace DOROZ {

class NoiseSuppressorRnn final : public NoiseSuppressor {
public:
    static constexpr int kFrameSamples = RNNOISE_MODULE_FRAME_SIZE;

    NoiseSuppressorRnn();
    ~NoiseSuppressorRnn() override;

    int Process(float* audio, int samples) override;

private:
    struct ModuleDeleter {
        void operator()(RnnoiseModule* module) const { rnnoise_module_destroy(module); }
    };

    float m_frame[kFrameSamples] = {};
    std::unique_ptr<RnnoiseModule, ModuleDeleter> m_pDenoiseState;
};

}  // namespace DOROZ

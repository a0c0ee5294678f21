// Public interface of libNoiseSuppressor.so: a suppressor removes background noise from mono
// speech, one 10 ms frame of 480 float samples (48 kHz, 16-bit PCM range) at a time, in place.
#pragma once

#include <string>

#include "NoiseSuppressorExport.h"

namespace DOROZ {

class DOROZ_EXPORT NoiseSuppressor {
public:
    // A new suppressor; the caller deletes it through the virtual destructor.
    static NoiseSuppressor* CreateNoiseSuppressor();
    // Writes the library's version "major.minor.build.revision" into text (at most length
    // characters with the terminator, capped at 260). Does nothing for a null buffer.
    static void GetVersion(char* text, unsigned short length);

    // Denoises one frame in place. 0 on success; -1 without a usable denoise state, -2 for a null
    // frame, -3 when samples is not 480. On failure the frame is left untouched.
    virtual int Process(float* audio, int samples) = 0;
    virtual std::string GetSuppressorId() const;
    virtual ~NoiseSuppressor();

    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

protected:
    // Takes the next process-wide id: "1" for the first suppressor, then "2", and so on.
    NoiseSuppressor();

    const std::string m_strId;
};

}  // namespace DOROZ

// AudioEndpoints: notifications about the machine's audio endpoints (speakers and microphones)
// as the device monitor needs them: one appeared, one went away, the default one changed.
#pragma once

#include <string>

namespace Zento::Platform {

// Direction of an endpoint, numbered like the engine's data-flow codes.
enum class AudioFlow : int { Render = 0, Capture = 1, Other = 2 };

class AudioEndpoints {
public:
    // Called on the backend's own thread, one call at a time. Must not call Start or Stop.
    class Listener {
    public:
        virtual void OnEndpointAdded(const std::string& id, const std::string& name, AudioFlow flow) = 0;
        virtual void OnEndpointRemoved(const std::string& id, const std::string& name, AudioFlow flow) = 0;
        // The endpoint stays but cannot be used: its jack is empty (headphones pulled out). Plugged
        // in again, it is reported added.
        virtual void OnEndpointUnplugged(const std::string& id, const std::string& name, AudioFlow flow) = 0;
        // The default endpoint of this direction is now id.
        virtual void OnDefaultEndpointChanged(const std::string& id, AudioFlow flow) = 0;
        // The audio service went away. The backend keeps trying; when the service is back, the
        // endpoints that came and went meanwhile are reported.
        virtual void OnEndpointsUnavailable(const std::string& why) = 0;
        virtual ~Listener() = default;
    };

    virtual ~AudioEndpoints() = default;
    // Starts watching; endpoints present now are not reported. False with why when the audio
    // service cannot be reached now; the backend keeps trying (Stop it all the same).
    virtual bool Start(Listener* listener, std::string& why) = 0;
    // Stops watching; no call runs or starts once it returns.
    virtual void Stop() = 0;
};

}  // namespace Zento::Platform

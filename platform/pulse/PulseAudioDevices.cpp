/*
 * The PulseAudio side of the audio-device port. Queries each open their own PulseCall connection
 * and issue introspection requests; the captureless callbacks write into a local struct through
 * the userdata pointer. Each operation goes to Finish, and the gathered results are used only when
 * Finish succeeds. Play and Record use blocking libpulse-simple streams and call back between
 * pieces so the caller can stop them. Volumes cross the interface as fractions of PA_VOLUME_NORM.
 */
#include "platform/pulse/PulseAudioDevices.h"

#include "platform/pulse/PulseCall.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <memory>

namespace Zento::Platform {
namespace {

// The client name the server sees for both introspection connections and simple streams.
constexpr const char* kClientName = "ZentoRTCEngine";

// found tells whether the named device answered at all, since an unknown name completes the
// operation without any info entry.
struct DeviceState {
    bool found = false;
    pa_cvolume volume{};
};

// One template serves sinks and sources because both info structs carry a volume member; the
// end-of-list call (eol nonzero) is ignored so it cannot touch the state.
template <typename Info>
void KeepVolume(pa_context*, const Info* info, int eol, void* out) {
    if (eol == 0 && info) {
        auto* state = static_cast<DeviceState*>(out);
        state->found = true;
        state->volume = info->volume;
    }
}

std::optional<DeviceState> ReadDevice(PulseCall& connection, AudioDirection direction, const std::string& device) {
    DeviceState state;
    pa_operation* op =
        direction == AudioDirection::Playback
            ? pa_context_get_sink_info_by_name(connection.Context(), device.c_str(), KeepVolume<pa_sink_info>, &state)
            : pa_context_get_source_info_by_name(connection.Context(), device.c_str(), KeepVolume<pa_source_info>,
                                                 &state);
    // A finished operation is not enough: a device name the server does not know leaves found
    // false, and nullopt results.
    if (!connection.Finish(op) || !state.found) return std::nullopt;
    return state;
}

}  // namespace

std::optional<std::vector<AudioDevice>> PulseAudioDevices::List(AudioDirection direction) {
    PulseCall connection(kClientName);
    if (!connection.Ready()) return std::nullopt;
    // The callbacks are captureless lambdas converted to C function pointers, so this struct
    // reaches them only through the userdata pointer.
    struct Gathered {
        std::string defaultName;
        std::vector<AudioDevice> devices;
    } gathered;
    const auto server = [](pa_context*, const pa_server_info* info, void* out) {
        auto* g = static_cast<Gathered*>(out);
        if (info) g->defaultName = info->default_sink_name ? info->default_sink_name : "";
    };
    const auto serverSource = [](pa_context*, const pa_server_info* info, void* out) {
        auto* g = static_cast<Gathered*>(out);
        if (info) g->defaultName = info->default_source_name ? info->default_source_name : "";
    };
    const bool playback = direction == AudioDirection::Playback;
    // The unary plus turns each lambda into a plain function pointer so both branches of the
    // conditional have one type. Server info is fetched first so the default's name is known
    // before the devices are marked.
    if (!connection.Finish(pa_context_get_server_info(connection.Context(), playback ? +server : +serverSource,
                                                    &gathered))) {
        return std::nullopt;
    }
    pa_operation* op;
    if (playback) {
        op = pa_context_get_sink_info_list(
            connection.Context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* out) {
                if (eol != 0 || !info) return;
                auto* g = static_cast<Gathered*>(out);
                g->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", false});
            },
            &gathered);
    } else {
        op = pa_context_get_source_info_list(
            connection.Context(),
            [](pa_context*, const pa_source_info* info, int eol, void* out) {
                // Monitor sources, which record what a sink plays, are left out; only sources
                // whose monitor_of_sink is PA_INVALID_INDEX count as capture devices.
                if (eol != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
                auto* g = static_cast<Gathered*>(out);
                g->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", false});
            },
            &gathered);
    }
    if (!connection.Finish(op)) return std::nullopt;
    // The default is matched by name once all replies are in; an empty or unknown default name
    // leaves no device marked.
    for (auto& device : gathered.devices) device.isDefault = device.name == gathered.defaultName;
    return gathered.devices;
}

std::optional<double> PulseAudioDevices::Volume(AudioDirection direction, const std::string& device) {
    PulseCall connection(kClientName);
    if (!connection.Ready()) return std::nullopt;
    const auto state = ReadDevice(connection, direction, device);
    if (!state) return std::nullopt;
    // pa_cvolume_avg averages the channels: one at PA_VOLUME_NORM and one at half of it give 0.75.
    // Volumes above 100% give fractions above 1.
    return double(pa_cvolume_avg(&state->volume)) / PA_VOLUME_NORM;
}

bool PulseAudioDevices::SetVolume(AudioDirection direction, const std::string& device, double fraction) {
    PulseCall connection(kClientName);
    if (!connection.Ready()) return false;
    // The current volume is read first so the device's channel count is kept; every channel then
    // gets the same level, so any balance between them is flattened.
    auto state = ReadDevice(connection, direction, device);
    if (!state) return false;
    // The fraction is clamped to 0..1 and rounded to the nearest step: with PA_VOLUME_NORM at
    // 65536, 0.5 gives 32768.5, stored as 32768.
    const auto level = static_cast<pa_volume_t>(std::clamp(fraction, 0.0, 1.0) * PA_VOLUME_NORM + 0.5);
    pa_cvolume_set(&state->volume, state->volume.channels, level);
    int success = 0;
    const auto done = [](pa_context*, int ok, void* out) { *static_cast<int*>(out) = ok; };
    pa_operation* op = direction == AudioDirection::Playback
                           ? pa_context_set_sink_volume_by_name(connection.Context(), device.c_str(), &state->volume,
                                                                done, &success)
                           : pa_context_set_source_volume_by_name(connection.Context(), device.c_str(),
                                                                  &state->volume, done, &success);
    // Two conditions must hold: the operation must finish, and the server's ok flag passed to the
    // callback must be set.
    return connection.Finish(op) && success;
}

bool PulseAudioDevices::Play(const std::string& device, const PcmFormat& format, const int16_t* samples, size_t count,
                             const std::function<bool()>& keepGoing) {
    // Samples are signed 16-bit little-endian, interleaved with format.channels samples per frame.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(format.rate), static_cast<uint8_t>(format.channels)};
    // A rate or channel count the library rejects, such as zero channels, fails before any stream
    // is opened.
    if (!pa_sample_spec_valid(&spec)) return false;
    int error = 0;
    std::unique_ptr<pa_simple, void (*)(pa_simple*)> stream(
        pa_simple_new(nullptr, kClientName, PA_STREAM_PLAYBACK, device.empty() ? nullptr : device.c_str(),
                      "speaker test", &spec, nullptr, nullptr, &error),
        &pa_simple_free);
    if (!stream) return false;
    // Written in pieces of about 100 ms so that a stop request is noticed soon.
    const size_t piece = std::max<size_t>(size_t(format.rate / 10) * format.channels, 1);
    for (size_t offset = 0; offset < count; offset += piece) {
        // A stop drops whatever is still buffered and returns true: stopping on request is not a
        // failure.
        if (!keepGoing()) {
            pa_simple_flush(stream.get(), &error);
            return true;
        }
        // The last piece may be shorter than the others.
        const size_t n = std::min(piece, count - offset);
        if (pa_simple_write(stream.get(), samples + offset, n * sizeof(int16_t), &error) < 0) return false;
    }
    // Draining waits until the buffered audio has been played before the stream is freed.
    return pa_simple_drain(stream.get(), &error) >= 0;
}

bool PulseAudioDevices::Record(const std::string& device, int rate,
                               const std::function<bool(const int16_t* samples, size_t count)>& onChunk) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), 1};
    if (!pa_sample_spec_valid(&spec)) return false;
    // chunk is 50 ms of mono samples: 16000 Hz gives 800. fragsize asks the server to deliver that
    // many bytes at a time, and the fields set to -1 keep the server's defaults.
    const size_t chunk = size_t(rate / 20);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(chunk * sizeof(int16_t));
    int error = 0;
    std::unique_ptr<pa_simple, void (*)(pa_simple*)> stream(
        pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(), "meter",
                      &spec, nullptr, &attributes, &error),
        &pa_simple_free);
    if (!stream) return false;
    std::vector<int16_t> buffer(chunk);
    while (true) {
        // The read blocks until the whole buffer is filled. The loop ends only on a read failure
        // (false) or when onChunk asks to stop (true).
        if (pa_simple_read(stream.get(), buffer.data(), buffer.size() * sizeof(int16_t), &error) < 0) return false;
        if (!onChunk(buffer.data(), buffer.size())) return true;
    }
}

}  // namespace Zento::Platform

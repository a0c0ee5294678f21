// The VP8 elements of the media path, in GStreamer launch syntax: what encodes a published camera
// or share and what decodes a received one. Shared with the media benchmark, whose plain RTP
// baseline must run the very same encoder and decoder.
#pragma once

#include <string>

namespace Zento::RTCStandIn {

// From raw video to VP8 RTP (payload type 96) at bitsPerSecond; the encoder is named "encoder".
inline std::string Vp8SendElements(int bitsPerSecond) {
    return "queue max-size-buffers=2 leaky=downstream ! "
           "vp8enc name=encoder deadline=1 cpu-used=4 threads=1 end-usage=cbr lag-in-frames=0 keyframe-max-dist=30 "
           "target-bitrate=" +
           std::to_string(bitsPerSecond) + " ! rtpvp8pay pt=96 mtu=1200 picture-id-mode=15-bit";
}

// From VP8 RTP to tight I420 in an appsink named "frames" that keeps only the newest picture.
inline constexpr const char* kVp8ReceiveElements =
    "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
    "appsink name=frames sync=false max-buffers=1 drop=true";

}  // namespace Zento::RTCStandIn

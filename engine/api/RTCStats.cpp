/*
 * Zero-initialises link statistics and formats them as one line with units, for example
 * "m_nTxBitrate: 0kbps … m_nNetDelay: 0ms".
 */
#include "engine/api/ZentoConferenceEngineTypes.h"

ZentoConferenceEngineRTCStats::ZentoConferenceEngineRTCStats()
    : m_nTxBitrate(0), m_nRxBitrate(0), m_nTxPacketLossRate(0), m_nRxPacketLossRate(0), m_nNetDelay(0) {}

std::string ZentoConferenceEngineRTCStats::ToString() const {
    return "m_nTxBitrate: " + std::to_string(m_nTxBitrate) + "kbps " + "m_nRxBitrate: " +
           std::to_string(m_nRxBitrate) + "kbps " + "m_nTxPacketLossRate: " + std::to_string(m_nTxPacketLossRate) +
           "% " + "m_nRxPacketLossRate: " + std::to_string(m_nRxPacketLossRate) + "% " +
           "m_nNetDelay: " + std::to_string(m_nNetDelay) + "ms";
}

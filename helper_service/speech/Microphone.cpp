/*
 * Runs each capture on a worker thread and hands its blocks back to the main thread through queued
 * calls tagged with a generation number. join() stops and reaps the worker and bumps that number,
 * so anything an earlier capture left queued is ignored. A capture that ends unasked, or that
 * finds no device, arms the retry timer; the delay doubles on each failure and is reset by start()
 * or by any delivered audio.
 */
#include "helper_service/speech/Microphone.h"

#include <QDebug>

#include "helper_service/speech/ConfigManager.h"
#include "helper_service/speech/SpeechAudio.h"
#include "platform/AudioDevices.h"

namespace KvHelper {

Microphone::Microphone(QObject* parent) : QObject(parent) {
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, [this] {
        // The timer can fire after stop(), or after start() has already relaunched; in both cases
        // it does nothing.
        if (running && !capturing()) launch();
    });
}

Microphone::~Microphone() { stop(); }

void Microphone::start() {
    running = true;
    retry.stop();
    nextRetryMs = kFirstRetryMs;
    join();
    launch();
}

void Microphone::stop() {
    running = false;
    retry.stop();
    join();
}

void Microphone::join() {
    keepGoing = false;
    ++generation;
    // A running capture sees the flag with its next block, within about 50 ms.
    if (worker.joinable()) worker.join();
}

void Microphone::launch() {
    join();
    const QString selected = ConfigManager::instance()->currentMicrophone();
    // The selected microphone when the sound server has it, else the default one. With none at all
    // this capture fails and is tried again, so a microphone plugged in later is found.
    device = !selected.isEmpty() && UsableMicrophoneNames().contains(selected) ? selected : FallbackMicrophone();
    if (device.isEmpty()) {
        // Queued, not called directly, so ended() runs after launch() returns, just as it would
        // for a real capture. Its generation matches the current one, so it arms the retry.
        QMetaObject::invokeMethod(this, [this, capture = generation] { ended(capture, true); }, Qt::QueuedConnection);
        return;
    }
    qDebug().noquote() << "Microphone: capturing" << device << "at" << kSpeechSampleRate << "Hz, mono, 16-bit";
    keepGoing = true;
    const quint64 capture = generation;
    worker = std::thread([this, capture, name = device.toStdString()] {
        const bool clean = SoundServer().Record(name, kSpeechSampleRate, [&](const int16_t* samples, size_t count) {
            if (!keepGoing) return false;
            // The samples are copied into the block, which the queued call then carries to the
            // main thread.
            QByteArray block(reinterpret_cast<const char*>(samples), static_cast<int>(count * sizeof(int16_t)));
            QMetaObject::invokeMethod(this, [this, capture, block] { delivered(capture, block); }, Qt::QueuedConnection);
            return keepGoing.load();
        });
        // If Record returns while keepGoing is still set, nobody asked it to stop (for example,
        // the device was unplugged), so that also counts as a failure.
        const bool failed = !clean || keepGoing;
        QMetaObject::invokeMethod(this, [this, capture, failed] { ended(capture, failed); }, Qt::QueuedConnection);
    });
}

void Microphone::delivered(quint64 capture, const QByteArray& block) {
    if (capture != generation) return;
    // Audio flowing resets the backoff, so the next break is retried after 250 ms again.
    nextRetryMs = kFirstRetryMs;
    emit captured(block);
}

void Microphone::ended(quint64 capture, bool failed) {
    if (capture != generation || !running) return;
    // Reaps the finished thread, so capturing() turns false and the retry timer's launch can
    // proceed.
    join();
    if (!failed) return;
    qWarning().noquote() << (device.isEmpty() ? QStringLiteral("No microphone; looking again in %1 ms").arg(nextRetryMs)
                                               : QStringLiteral("Microphone %1 stopped or could not be opened; trying again in %2 ms")
                                                     .arg(device)
                                                     .arg(nextRetryMs));
    retry.start(nextRetryMs);
    // Successive delays are 250, 500, 1000 and 2000 ms, then 4000 ms for every later failure.
    nextRetryMs = qMin(nextRetryMs * 2, kLastRetryMs);
}

}  // namespace KvHelper

// Microphone: one running capture of the selected microphone (the default one when none is
// selected or the selected one is gone; never a monitor of an output) in the speech audio format,
// handed to the owner's thread, the main thread, block by block.
//
// Each capture runs on a thread of its own that owns its stream to the sound server from opening to
// closing; nothing of it is shared. The thread is joined whenever the capture stops or restarts.
// A capture that fails to open or breaks (device unplugged, sound server gone or restarted) is
// opened again after a delay that doubles from 250 ms up to 4 s, until it runs or stop() is called;
// so is one that finds no microphone at all.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <thread>

namespace KvHelper {

class Microphone : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLastRetryMs = 4000;

    explicit Microphone(QObject* parent = nullptr);
    ~Microphone() override;

    // Opens the capture now (again, when it runs) and keeps it open until stop().
    void start();
    void stop();
    // True while a capture runs or waits to be opened again.
    bool wanted() const { return running; }
    // True while a capture thread runs.
    bool capturing() const { return worker.joinable(); }

signals:
    // Captured audio: whole 16-bit samples, about 50 ms at a time.
    void captured(const QByteArray& block);

private:
    void launch();
    void join();
    void delivered(quint64 capture, const QByteArray& block);
    void ended(quint64 capture, bool failed);

    bool running = false;
    std::thread worker;
    std::atomic<bool> keepGoing{false};
    // Counts captures, so what an earlier one left queued is ignored.
    quint64 generation = 0;
    QString device;
    QTimer retry;
    int nextRetryMs = kFirstRetryMs;
};

}  // namespace KvHelper

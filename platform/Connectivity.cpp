/*
 * Keeps one process-wide Connectivity check behind a mutex. Current creates the Linux backend on
 * first use, and again after SetConnectivity(nullptr). InternetConnected copies the shared pointer
 * under the lock and asks it afterwards, so a check replaced meanwhile stays alive until its
 * answer is given. SetConnectivity hands back the previous check, which is empty when none had
 * been asked for yet.
 */
#include "platform/Connectivity.h"

#include <mutex>

#include "platform/linux/LinuxConnectivity.h"

namespace Zento::Platform {
namespace {

// Function-local statics are built on first use, so a call made during another file's static
// initialisation still finds them ready.
std::mutex& CheckMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Connectivity>& Installed() {
    static std::shared_ptr<Connectivity> installed;
    return installed;
}

std::shared_ptr<Connectivity> Current() {
    std::lock_guard lock(CheckMutex());
    auto& installed = Installed();
    if (!installed) installed = std::make_shared<LinuxConnectivity>();
    return installed;
}

}  // namespace

bool InternetConnected() {
    // Asked outside the lock: the system check reads /proc and may take a moment.
    return Current()->IsConnected();
}

std::shared_ptr<Connectivity> SetConnectivity(std::shared_ptr<Connectivity> connectivity) {
    std::lock_guard lock(CheckMutex());
    auto previous = std::move(Installed());
    Installed() = std::move(connectivity);
    return previous;
}

}  // namespace Zento::Platform

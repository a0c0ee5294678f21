// The device-identity reader owned by the single-task manager: created with the common logger,
// initialised and loaded once, when the manager is created.
#pragma once

#include <memory>

#include "common/logging/Logger.h"

namespace Zento {

class PCInfoManager;  // engine/util: operating-system version, device name and device id

struct PCInfoDeleter {
    void operator()(PCInfoManager* reader) const;
};
using PCInfoHandle = std::unique_ptr<PCInfoManager, PCInfoDeleter>;

// Creates the reader, runs its Init (whose result does not matter) and LoadInfo.
PCInfoHandle LoadPCInfo(const std::shared_ptr<Logger>& logger);

}  // namespace Zento

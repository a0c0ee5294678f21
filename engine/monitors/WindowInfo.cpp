/*
 * Formats a WindowInfo as tab-indented lines for embedding in a log line.
 */
#include "engine/monitors/WindowInfo.h"

namespace Zento {

// Each field starts a new line with a tab, so the block sits indented under the log line that
// embeds it. Text fields are inserted unchanged.
std::string WindowInfo::ToString() const {
    return "\n\twindowId:" + std::to_string(windowId) + "\n\tparentWindowId:" + std::to_string(parentWindowId) +
           "\n\townerWindowId:" + std::to_string(ownerWindowId) + "\n\tdeskTopWindowId:" +
           std::to_string(deskTopWindowId) + "\n\ttitle:" + title + "\n\tmoduleName:" + moduleName +
           "\n\tclassName:" + className + "\n\tprocessId:" + std::to_string(processId) +
           "\n\tprocessName:" + processName + "\n\tparentProcessId:" + std::to_string(parentProcessId) +
           "\n\tparentProcessName:" + parentProcessName + "\n\tcurrentProcessId:" + std::to_string(currentProcessId);
}

}  // namespace Zento

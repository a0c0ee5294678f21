// The X11 backend of the window-system port. Windows are listed from the window manager's
// _NET_CLIENT_LIST_STACKING when a live EWMH window manager keeps one, else from the root's children.
#pragma once

#include <memory>

#include "platform/WindowSystem.h"
#include "platform/x11/X11Connection.h"

namespace Zento::Platform {

class X11WindowSystem : public WindowSystem {
public:
    // Uses the process's shared connection to $DISPLAY.
    X11WindowSystem() = default;
    // Uses the given connection for every query.
    explicit X11WindowSystem(std::shared_ptr<X11Connection> connection);

    bool Available() override;
    std::optional<std::vector<TopLevelWindow>> TopLevelWindows() override;
    std::optional<TopLevelWindow> Window(uint32_t id) override;
    std::vector<Monitor> Monitors() override;

private:
    std::shared_ptr<X11Connection> Connection();

    const std::shared_ptr<X11Connection> fixed;
};

// Reads the given windows' properties at once; windows that do not exist are left out.
std::vector<TopLevelWindow> DescribeWindows(const X11Connection& connection, const std::vector<uint32_t>& ids);
// The check window of a running EWMH window manager, or 0 when none runs. One that died leaves its
// root property behind: the window it names must exist and name itself.
uint32_t LiveWindowManager(const X11Connection& connection);
// Monitors from RandR 1.5, else the whole screen as one monitor.
std::vector<Monitor> ListMonitors(const X11Connection& connection);

}  // namespace Zento::Platform

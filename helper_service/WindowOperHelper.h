// WindowOperHelper: "windowOper_showWindow" brings the window whose handle (X window id, in
// decimal) the shell sends to the front. Nothing is answered, whatever happens.
#pragma once

#include <QObject>

#include <memory>

#include "platform/WindowControl.h"

namespace KvHelper {

class WindowOperHelper : public QObject {
    Q_OBJECT

public:
    // Without a window control, the X11 one of $DISPLAY.
    explicit WindowOperHelper(std::unique_ptr<Zento::Platform::WindowControl> control = nullptr,
                              QObject* parent = nullptr);
    ~WindowOperHelper() override;

private:
    void onTextMessage(const QString& key, const QString& value);

    std::unique_ptr<Zento::Platform::WindowControl> control;
};

}  // namespace KvHelper

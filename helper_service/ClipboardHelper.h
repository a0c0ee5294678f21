// ClipboardHelper: "clipboard_getFilePath" answers with the local files on the clipboard (the
// file URLs a file manager puts there when files are copied), in their order.
#pragma once

#include <QObject>

namespace KvHelper {

class ClipboardHelper : public QObject {
    Q_OBJECT

public:
    explicit ClipboardHelper(QObject* parent = nullptr);

private:
    void onTextMessage(const QString& key, const QString& value);
};

}  // namespace KvHelper

// kvHelper's routing of one text frame from the shell: a JSON object reaches the handlers through
// exactly one of the two signals, anything else through none.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QString>

#include "fuzz/FuzzTarget.h"
#include "helper_service/WsHelper.h"

namespace {

int routed = 0;

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

KvHelper::WsHelper* Router() {
    static int argc = 1;
    static char name[] = "fuzz_ws_routing";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static KvHelper::WsHelper* helper = [] {
        qInstallMessageHandler(Quiet);
        auto* instance = KvHelper::WsHelper::instance();
        QObject::connect(instance, &KvHelper::WsHelper::sig_MainAppTextMessage, [](const QString&, const QString&) { ++routed; });
        QObject::connect(instance, &KvHelper::WsHelper::sig_MainAppObjMessage, [](const QString&, const QJsonObject&) { ++routed; });
        return instance;
    }();
    return helper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* router = Router();
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    routed = 0;
    router->handleTextMessage(message);
    FUZZ_CHECK(routed == (QJsonDocument::fromJson(message.toUtf8()).isObject() ? 1 : 0));
    return 0;
}

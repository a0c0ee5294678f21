#include "helper_service/PeerUser.h"

#include <QFile>
#include <QList>
#include <QtEndian>

#include <cstring>

namespace KvHelper {
namespace {

// "0100007F:1F90": the address as the kernel holds it in memory (32-bit words printed in hex, in
// this machine's byte order) and the port in hex.
std::optional<TcpEndpoint> ParseEndpoint(const QByteArray& text) {
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32) return std::nullopt;
    bool ok = false;
    TcpEndpoint endpoint;
    endpoint.port = static_cast<quint16>(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok) return std::nullopt;
    quint8 bytes[16];
    const int words = colon / 8;
    for (int w = 0; w < words; ++w) {
        const quint32 word = text.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        std::memcpy(bytes + 4 * w, &word, sizeof word);
    }
    if (words == 1) {
        quint32 networkOrder;
        std::memcpy(&networkOrder, bytes, sizeof networkOrder);
        endpoint.address = QHostAddress(qFromBigEndian(networkOrder));
    } else {
        endpoint.address = QHostAddress(bytes);
    }
    return endpoint;
}

bool Same(const TcpEndpoint& a, const TcpEndpoint& b) {
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace

std::optional<uid_t> PeerUserInTable(const QByteArray& table, const TcpEndpoint& peer, const TcpEndpoint& local) {
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8) continue;
        const std::optional<TcpEndpoint> own = ParseEndpoint(fields.at(1));
        const std::optional<TcpEndpoint> remote = ParseEndpoint(fields.at(2));
        if (!own || !remote || !Same(*own, peer) || !Same(*remote, local)) continue;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (ok) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> PeerUser(const TcpEndpoint& peer, const TcpEndpoint& local) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        // These files report a size of 0: read to the end.
        if (!file.open(QIODevice::ReadOnly)) continue;
        if (const std::optional<uid_t> uid = PeerUserInTable(file.readAll(), peer, local)) return uid;
    }
    return std::nullopt;
}

}  // namespace KvHelper

// The desktop handlers through the real program: volume and mute on a private sound server,
// clipboard files from another X client, bringing a minimised window to the front under openbox,
// and the drive list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "helper_service/tests/KvHelperTesting.h"
#include "platform/x11/X11WindowSystem.h"
#include "platform/x11/XcbReply.h"
#include "test_support/PulseAudioServer.h"
#include "test_support/x11/TestDesktop.h"
#include "test_support/x11/TestXClient.h"

namespace KvHelper::Testing {
namespace {

using Zento::Testing::ChildProcess;
using Zento::Testing::PulseAudioServer;
using Zento::Testing::TestDesktop;
using Zento::Testing::TestXClient;
using Zento::Testing::XWindowSpec;

// screenshot_getColor with an empty value always gets an answer, so it is sent after each request
// as a marker. A request that has no reply of its own is then seen at once as "no reply" instead
// of waiting out the timeout.
const QString kProbe = Message(QStringLiteral("screenshot_getColor"), QJsonObject{});

// The reply's "value", or a marker when the reply was the probe's (no reply of its own).
QJsonValue AskValue(WsTestClient& client, const QString& key, const QJsonValue& value) {
    client.Send(Message(key, value));
    // The probe goes right after the request, so the first message is the request's own reply when
    // there is one, and otherwise the probe's.
    client.Send(kProbe);
    const auto reply = client.Next();
    if (!reply) return QStringLiteral("timeout");
    if (reply->value(QStringLiteral("key")).toString() != key) return QStringLiteral("no reply");
    // When the request did reply, the probe's reply is still queued. It is read and dropped, even
    // on timeout, so the next Ask does not take it for its own reply.
    client.Next();
    return reply->value(QStringLiteral("value"));
}

// Leaving deviceType or value out lets tests check the handler's defaults. deviceType is a double
// so that fractions such as 0.5 can be sent.
QJsonObject Volume(const char* oper, std::optional<double> deviceType = std::nullopt, std::optional<double> value = std::nullopt) {
    QJsonObject request{{QStringLiteral("oper"), QString::fromLatin1(oper)}};
    if (deviceType) request.insert(QStringLiteral("deviceType"), *deviceType);
    if (value) request.insert(QStringLiteral("value"), *value);
    return request;
}

// Numeric replies have the shape {"value": n}, and tests compare the whole reply to this.
QJsonValue Number(int n) { return QJsonObject{{QStringLiteral("value"), n}}; }

class Handlers : public ::testing::Test {
protected:
    // Tests that need the sound server start it before calling this, so it is up when the helper
    // starts.
    void StartHelper() {
        ASSERT_TRUE(desktop.Ready()) << desktop.Problem();
        ASSERT_TRUE(helper.StartAndWait()) << helper.Output();
        ASSERT_TRUE(client.Connect(helper.Port()));
    }

    QJsonValue Ask(const QString& key, const QJsonValue& value) { return AskValue(client, key, value); }

    // A failed pactl call counts as a non-fatal failure, and whatever output it gave is still
    // returned.
    std::string Pactl(const std::vector<std::string>& args) {
        std::string out;
        EXPECT_TRUE(pulse.Pactl(args, &out)) << out;
        return out;
    }

    // Openbox is needed for the window test's iconify, raise and _NET_ACTIVE_WINDOW. Members are
    // built in this order and destroyed in reverse, so the client and helper go before the sound
    // server and the desktop.
    TestDesktop desktop{TestDesktop::Manager::Openbox};
    PulseAudioServer pulse;
    KvHelperProcess helper;
    WsTestClient client;
};

TEST_F(Handlers, VolumeAndMuteOfTheDefaultSpeakersAndMicrophone) {
    // The second null sink's monitor is remapped to a source named mic, which gives a plain
    // default microphone next to the speaker sink.
    ASSERT_TRUE(pulse.Start({"load-module module-null-sink sink_name=speaker",
                             "load-module module-null-sink sink_name=mic_feed rate=16000 channels=1",
                             "load-module module-remap-source source_name=mic master=mic_feed.monitor",
                             "set-default-sink speaker", "set-default-source mic"}))
        << pulse.Error();
    StartHelper();
    const QString key = QStringLiteral("audio_volume");
    Pactl({"set-sink-volume", "speaker", "50%"});
    EXPECT_EQ(Ask(key, Volume("getVolume", 0)), Number(50));

    // setVolume gives no reply, so the probe's answer arrives first.
    EXPECT_EQ(Ask(key, Volume("setVolume", 0, 30)), QStringLiteral("no reply"));
    EXPECT_EQ(Ask(key, Volume("getVolume")), Number(30));  // no deviceType: the speakers
    // The spaces around 30% keep 130% or 3% from matching.
    EXPECT_NE(Pactl({"get-sink-volume", "speaker"}).find(" 30% "), std::string::npos);
    // Levels outside 0 to 100 are refused and change nothing.
    Ask(key, Volume("setVolume", 0, 150));
    Ask(key, Volume("setVolume", 0, -5));
    EXPECT_EQ(Ask(key, Volume("getVolume", 0)), Number(30));

    // mute takes 1 or 0, and isMuted answers with the number 1 or 0.
    EXPECT_EQ(Ask(key, Volume("mute", 0, 1)), QStringLiteral("no reply"));
    EXPECT_EQ(Ask(key, Volume("isMuted", 0)), Number(1));
    Ask(key, Volume("mute", 0, 0));
    EXPECT_EQ(Ask(key, Volume("isMuted", 0)), Number(0));

    // Any other device type is the microphone; the speakers stay as they are.
    Ask(key, Volume("setVolume", 1, 40));
    Ask(key, Volume("mute", 2, 1));
    EXPECT_NE(Pactl({"get-source-volume", "mic"}).find(" 40% "), std::string::npos);
    // 0.5 is not 0, so it counts as the microphone, which was muted by device type 2.
    EXPECT_EQ(Ask(key, Volume("isMuted", 0.5)), Number(1));
    EXPECT_EQ(Ask(key, Volume("isMuted", 0)), Number(0));
    EXPECT_EQ(Ask(key, Volume("getVolume", 0)), Number(30));

    // An unknown oper and an empty request both get no reply.
    EXPECT_EQ(Ask(key, Volume("louder", 0, 10)), QStringLiteral("no reply"));
    EXPECT_EQ(Ask(key, QJsonObject{}), QStringLiteral("no reply"));
}

TEST_F(Handlers, WithoutADefaultEndpointVolumeQueriesGetNoReply) {
    // No commands are run, so no sink or source is made the default.
    ASSERT_TRUE(pulse.Start({})) << pulse.Error();
    StartHelper();
    const QString key = QStringLiteral("audio_volume");
    EXPECT_EQ(Ask(key, Volume("getVolume", 0)), QStringLiteral("no reply"));
    EXPECT_EQ(Ask(key, Volume("isMuted", 1)), QStringLiteral("no reply"));
    Ask(key, Volume("setVolume", 0, 20));
    // Setting a volume with no endpoint must leave the helper running.
    EXPECT_TRUE(helper.Running());
}

// Owns the clipboard with the given contents while it lives (xclip in the foreground).
class ClipboardOwner {
public:
    // The contents go to a file first because xclip reads the selection data from that file. With
    // -quiet it stays in the foreground, offering the clipboard with the given target type for as
    // long as the process runs.
    ClipboardOwner(const std::string& type, const std::string& contents) {
        std::ofstream(dir.Make("contents")) << contents;
        started = process.Start({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", dir.Path() + "/contents"});
    }
    bool Started() const { return started; }

private:
    // dir is declared before process, so it is destroyed after process and the file outlives
    // xclip.
    Zento::Testing::TempDir dir;
    ChildProcess process;
    // This only records that xclip was launched, not that it already owns the clipboard, so tests
    // poll for the change.
    bool started = false;
};

TEST_F(Handlers, ClipboardGivesTheLocalFilesCopied) {
    StartHelper();
    const QString key = QStringLiteral("clipboard_getFilePath");
    const QJsonValue empty = QJsonObject{{QStringLiteral("data"), QJsonArray{}}};
    // These queries take an empty string as their value.
    EXPECT_EQ(Ask(key, QString()), empty);  // nobody owns the clipboard

    Zento::Testing::TempDir files;
    const std::string first = files.Make("lesson.pdf");
    const std::string second = files.Make("notes and marks.txt");
    // The first URI is built with toString and the second with toEncoded, so the space in "notes
    // and marks.txt" is percent-encoded. Both must decode to the local paths. The CRLF separators
    // follow text/uri-list, and the https entry must be dropped, as the expected list holds only
    // the two files.
    const std::string uris = QUrl::fromLocalFile(QString::fromStdString(first)).toString().toStdString() + "\r\n" +
                             QUrl::fromLocalFile(QString::fromStdString(second)).toEncoded().toStdString() + "\r\n" +
                             "https://example.com/remote.pdf\r\n";
    const QJsonValue both = QJsonObject{
        {QStringLiteral("data"), QJsonArray{QString::fromStdString(first), QString::fromStdString(second)}}};
    {
        ClipboardOwner owner("text/uri-list", uris);
        ASSERT_TRUE(owner.Started());
        // Polled, because xclip takes the clipboard some time after it starts.
        EXPECT_TRUE(Zento::Testing::WaitUntil([&] { return Ask(key, QString()) == both; }, 10s))
            << QJsonDocument(Ask(key, QString()).toObject()).toJson().toStdString();
    }
    // The inner block has ended the files owner. Text that begins like a file URI but is offered
    // as UTF8_STRING must still give no paths.
    ClipboardOwner text("UTF8_STRING", "file:///etc/passwd is only text");
    ASSERT_TRUE(text.Started());
    // Wait until the text owner took over from the files, then it must stay without paths.
    EXPECT_TRUE(Zento::Testing::WaitUntil([&] { return Ask(key, QString()) == empty; }, 10s));
}

// _NET_WM_STATE of a window includes _NET_WM_STATE_ABOVE.
bool PinnedOnTop(uint32_t window) {
    const auto connection = Zento::Platform::X11Connection::Open();
    if (!connection) return false;
    xcb_connection_t* c = connection->Raw();
    auto reply = Zento::Platform::Await(
        c, xcb_get_property(c, 0, window, connection->Atom(Zento::Platform::X11Atom::_NET_WM_STATE), XCB_ATOM_ATOM, 0, 64),
        xcb_get_property_reply);
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::count(atoms, atoms + count, connection->Atom(Zento::Platform::X11Atom::_NET_WM_STATE_ABOVE)) > 0;
}

// _NET_ACTIVE_WINDOW on the root window holds one window id of 4 bytes. Anything else gives 0,
// which no created window has.
uint32_t ActiveWindow() {
    const auto connection = Zento::Platform::X11Connection::Open();
    if (!connection) return 0;
    xcb_connection_t* c = connection->Raw();
    auto reply = Zento::Platform::Await(
        c, xcb_get_property(c, 0, connection->Root(), connection->Atom(Zento::Platform::X11Atom::_NET_ACTIVE_WINDOW),
                            XCB_ATOM_WINDOW, 0, 1),
        xcb_get_property_reply);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

TEST_F(Handlers, ShowWindowRestoresAMinimisedWindowAndRaisesItWithoutPinningIt) {
    StartHelper();
    TestXClient windows(desktop.Display());
    // The two windows overlap, so their stacking order can be seen.
    const uint32_t lesson = windows.CreateWindow(XWindowSpec("Lesson").At(100, 100).Size(400, 300));
    const uint32_t other = windows.CreateWindow(XWindowSpec("Other").At(150, 150).Size(400, 300));
    ASSERT_TRUE(lesson && other) << windows.LastError();
    Zento::Platform::X11WindowSystem system;
    // The test takes the last entry of the list as the top of the stack; it is 0 when the list
    // cannot be read or is empty.
    const auto topmost = [&] {
        const auto list = system.TopLevelWindows();
        return list && !list->empty() ? list->back().id : 0u;
    };
    const auto iconic = [&](uint32_t id) {
        const auto window = system.Window(id);
        return window && window->iconic;
    };
    ASSERT_TRUE(windows.Do("iconify", lesson));
    // Iconify acts some time after the request, so the test waits for it before asking.
    ASSERT_TRUE(Zento::Testing::WaitUntil([&] { return iconic(lesson); }, 5s));

    // The window id is sent as a decimal string, and showWindow gives no reply.
    EXPECT_EQ(Ask(QStringLiteral("windowOper_showWindow"), QString::number(lesson)), QStringLiteral("no reply"));
    // The window manager applies restore, raise and focus some time after the request, so all
    // three are polled together.
    EXPECT_TRUE(Zento::Testing::WaitUntil(
        [&] { return !iconic(lesson) && topmost() == lesson && ActiveWindow() == lesson; }, 5s))
        << "iconic " << iconic(lesson) << ", topmost " << topmost() << ", active " << ActiveWindow();
    EXPECT_FALSE(PinnedOnTop(lesson));
    // Not pinned: another window can come above it again.
    ASSERT_TRUE(windows.Do("raise", other));
    EXPECT_TRUE(Zento::Testing::WaitUntil([&] { return topmost() == other; }, 5s));
}

TEST_F(Handlers, DrivesListTheRootFileSystemAsFixed) {
    StartHelper();
    const QJsonArray drives =
        Ask(QStringLiteral("storage_getRoot"), QString()).toObject().value(QStringLiteral("data")).toArray();
    bool sawRoot = false;
    for (const QJsonValue& drive : drives) {
        const QJsonObject object = drive.toObject();
        EXPECT_TRUE(object.value(QStringLiteral("rootPath")).isString());
        EXPECT_TRUE(object.value(QStringLiteral("name")).isString());
        // This is fatal because isUDisk is read below.
        ASSERT_TRUE(object.value(QStringLiteral("isUDisk")).isBool());
        if (object.value(QStringLiteral("rootPath")).toString() == QStringLiteral("/")) {
            sawRoot = true;
            EXPECT_FALSE(object.value(QStringLiteral("isUDisk")).toBool());
        }
    }
    EXPECT_TRUE(sawRoot) << QJsonDocument(drives).toJson().toStdString();
}

TEST_F(Handlers, DrivesMarkARemovableDrive) {
    // A removable SCSI disk from the kernel's scsi_debug module, where the machine can load it.
    ChildProcess modprobe;
    // A tool counts as run only when it ends within 30 s with exit status 0.
    const auto ran = [](ChildProcess& tool, const std::vector<std::string>& argv) {
        if (!tool.Start(argv)) return false;
        if (!Zento::Testing::WaitUntil([&] { return !tool.Running(); }, 30s)) return false;
        const int status = tool.Stop();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // removable=1 makes the disk report itself removable. Loading fails without root or without
    // the module, and the test is then skipped.
    if (!ran(modprobe, {"modprobe", "-q", "scsi_debug", "removable=1", "dev_size_mb=8"}))
        GTEST_SKIP() << "this machine cannot make a removable drive (no scsi_debug module)";
    std::string device;
    // Each entry under the driver's sysfs folder is searched for a file whose parent folder is
    // named block. That file's name, such as sda, gives /dev/sda, and the last match wins.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pseudo/drivers/scsi_debug")) {
        for (const auto& node : std::filesystem::recursive_directory_iterator(entry.path(),
                 std::filesystem::directory_options::skip_permission_denied)) {
            if (node.path().parent_path().filename() == "block") device = "/dev/" + node.path().filename().string();
        }
        if (!device.empty()) break;
    }
    Zento::Testing::TempDir mountPoint;
    ChildProcess mkfs, mount, umount, rmmod;
    // The steps stop at the first failure, so mount runs only on a formatted disk.
    const bool mounted = !device.empty() && ran(mkfs, {"mkfs.ext2", "-q", device}) &&
                         ran(mount, {"mount", device, mountPoint.Path()});
    if (mounted) {
        // The helper starts only after the mount, so that its drive list can include the mount.
        StartHelper();
        const QJsonArray drives =
            Ask(QStringLiteral("storage_getRoot"), QString()).toObject().value(QStringLiteral("data")).toArray();
        bool marked = false;
        // The mark has to be on the entry whose rootPath is the mount folder, not on some other
        // removable drive.
        for (const QJsonValue& drive : drives)
            marked = marked || (drive.toObject().value(QStringLiteral("rootPath")).toString().toStdString() ==
                                    mountPoint.Path() &&
                                drive.toObject().value(QStringLiteral("isUDisk")).toBool());
        EXPECT_TRUE(marked) << QJsonDocument(drives).toJson().toStdString();
        ran(umount, {"umount", mountPoint.Path()});
    }
    // Unmounting comes before rmmod because a mounted disk keeps the module in use. The module is
    // removed even when mounting failed.
    ran(rmmod, {"rmmod", "scsi_debug"});
    // This assertion comes last so that the cleanup above always runs first.
    ASSERT_TRUE(mounted) << "the scsi_debug disk could not be formatted and mounted";
}

}  // namespace
}  // namespace KvHelper::Testing

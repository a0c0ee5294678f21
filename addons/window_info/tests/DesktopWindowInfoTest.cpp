// The selection rules and the JSON text, on window lists made up in the test (the X tests cannot
// make windows of zero size, nor titles in every shape).
#include <gtest/gtest.h>

#include <sstream>

#include "addons/window_info/DesktopWindowInfo.h"

namespace Zento::KvHelperExt {
namespace {

using Platform::TopLevelWindow;

// Builds a window that passes every listing rule: top level, viewable, not iconic, titled and
// 300x200 by default. Tests then clear one field to exclude it.
TopLevelWindow Shown(uint32_t id, std::string title, Platform::ScreenRect rect = {10, 20, 300, 200}) {
    TopLevelWindow w;
    w.id = id;
    w.title = std::move(title);
    w.geometry = rect;
    w.viewable = true;
    w.topLevel = true;
    return w;
}

// Ten windows are given bottom to top. Seven each break one rule: zero width, zero height, iconic,
// unviewable, not top level, empty title, hidden title. The three left get levels that count only
// listed windows.
TEST(DesktopWindowInfo, ListsShownWindowsTopmostFirstWithLevelsCountingOnlyListedOnes) {
    std::vector<TopLevelWindow> bottomToTop;
    bottomToTop.push_back(Shown(1, "bottom", {-5, -6, 7, 8}));
    bottomToTop.push_back(Shown(2, "no width", {0, 0, 0, 100}));
    bottomToTop.push_back(Shown(3, "no height", {0, 0, 100, 0}));
    bottomToTop.push_back(Shown(4, "minimised"));
    bottomToTop.back().iconic = true;
    bottomToTop.push_back(Shown(5, "unmapped"));
    bottomToTop.back().viewable = false;
    bottomToTop.push_back(Shown(6, "inside another window"));
    bottomToTop.back().topLevel = false;
    bottomToTop.push_back(Shown(7, ""));
    bottomToTop.push_back(Shown(8, "Microsoft Text Input Application"));
    bottomToTop.push_back(Shown(9, "middle"));
    bottomToTop.push_back(Shown(10, "top"));

    const auto records = SelectDesktopWindows(bottomToTop);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].title, "top");
    EXPECT_EQ(records[0].level, 99999);
    EXPECT_EQ(records[1].winId, 9);
    EXPECT_EQ(records[1].level, 99998);
    // The bottom window comes out last, and its negative position is copied unchanged.
    const DesktopWindowRecord& last = records[2];
    EXPECT_EQ(last.title, "bottom");
    EXPECT_EQ(last.level, 99997);
    EXPECT_EQ(last.winId, 1);
    EXPECT_EQ(last.x, -5);
    EXPECT_EQ(last.y, -6);
    EXPECT_EQ(last.width, 7);
    EXPECT_EQ(last.height, 8);
}

// Each accented character is two bytes, so the 255th byte is a continuation byte. The cut backs up
// to byte 254, which keeps 127 whole characters.
TEST(DesktopWindowInfo, LongTitlesKeep255BytesWithoutCuttingACharacter) {
    const std::string ascii(300, 'a');
    std::string accented;
    for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";  // é
    // Records come topmost first, so records[0] is the accented window, which was given last.
    const auto records = SelectDesktopWindows({Shown(1, ascii), Shown(2, accented)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, accented.substr(0, 254));
    EXPECT_EQ(records[1].title, ascii.substr(0, 255));
}

TEST(DesktopWindowInfo, JsonText) {
    // With no records the json value never becomes an array and dumps as null.
    EXPECT_EQ(DesktopWindowsJson({}), "null");

    // Members appear sorted by name. Non-ASCII text is kept as it is, and the invalid byte 0xFF
    // becomes U+FFFD, encoded as EF BF BD.
    const std::vector<DesktopWindowRecord> records{{1, -2, 3, 4, "Zoë 会议", 99999, 4194313},
                                                   {0, 0, 5, 6, "bad \xff byte", 99998, 7}};
    EXPECT_EQ(DesktopWindowsJson(records),
              "[\n"
              "  {\n"
              "    \"height\": 4,\n"
              "    \"level\": 99999,\n"
              "    \"title\": \"Zoë 会议\",\n"
              "    \"width\": 3,\n"
              "    \"winId\": 4194313,\n"
              "    \"x\": 1,\n"
              "    \"y\": -2\n"
              "  },\n"
              "  {\n"
              "    \"height\": 6,\n"
              "    \"level\": 99998,\n"
              "    \"title\": \"bad \xef\xbf\xbd byte\",\n"
              "    \"width\": 5,\n"
              "    \"winId\": 7,\n"
              "    \"x\": 0,\n"
              "    \"y\": 0\n"
              "  }\n"
              "]");
}

// A window system with no display. TopLevelWindows returns nullopt, so the enumeration yields no
// records.
class NoDisplay : public Platform::WindowSystem {
public:
    bool Available() override { return false; }
    std::optional<std::vector<TopLevelWindow>> TopLevelWindows() override { return std::nullopt; }
    std::optional<TopLevelWindow> Window(uint32_t) override { return std::nullopt; }
    std::vector<Platform::Monitor> Monitors() override { return {}; }
};

// The enumeration's three lines fall between the first two wrapper lines, with record counts of 0.
// The last line carries the JSON text itself.
TEST(DesktopWindowInfo, TraceLinesAroundTheCall) {
    NoDisplay windows;
    std::ostringstream trace;
    EXPECT_EQ(GetDesktopWindowInfoJson(windows, trace), "null");
    EXPECT_EQ(trace.str(),
              "getDesktopWindowInfoJson1:\n"
              "getDesktopWindowInfo11:\n"
              "getDesktopWindowInfo2:\n"
              "getDesktopWindowInfo9:0\n"
              "getDesktopWindowInfoJson2:0\n"
              "getDesktopWindowInfoJson9:\n"
              "N_GetDesktopWindowInfo:null\n");
}

}  // namespace
}  // namespace Zento::KvHelperExt

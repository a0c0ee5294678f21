// zento_test_xclient: an X client that test suites drive line by line on its standard input.
// It creates windows with the titles, classes, process ids, types, owners and colours a test asks
// for, changes their state the way a user or window manager would, and answers every line with
// "ok [values]" or "error <reason>" on standard output. It ends when its input ends.
//
//   name <text>                 renames this process (what /proc shows as its name)
//   create key=value...         title= class= instance= type= pid=own|none|<n> transient=<id>
//                               x= y= w= h= colors=RRGGBB[,RRGGBB,RRGGBB,RRGGBB] map=1|0
//                               override=1|0 titles=both|net|legacy          -> ok <window id>
//   map|unmap|iconify|destroy|raise <id>
//   resize <id> <w> <h>  move <id> <x> <y>  paint <id> <colors>  title <id> <text>
//   stacking <id>...            acts as a window manager that publishes this stacking list
//   pointer <x> <y>             moves the pointer to a root position
//   spawn <name>                starts a child client named <name>   -> ok <pid>
//   child <line>                passes a line to the child client and relays its answer
//   sync | pid | quit
// Texts are percent-encoded. Colours are drawn as one fill or as four quadrants
// (top-left, top-right, bottom-left, bottom-right).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reverses TestXClient::Encode: a '%' and two hex digits become that byte, so "a%20b" gives "a b".
// A pair with no leading hex digit makes std::stoi throw, which Handle reports as bad arguments.
std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' too near the end to carry two digits is kept as a plain character.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on commas and reads each part as hex: "FF0000,00FF00" gives {0xFF0000, 0x00FF00}. An
// empty text gives an empty list, and a part that is not hex throws.
std::vector<uint32_t> ParseColors(const std::string& text) {
    std::vector<uint32_t> colors;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) colors.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 16)));
    return colors;
}

// What Draw needs to repaint a window: its fill colours and its size, which ConfigureNotify events
// keep current.
struct Window {
    std::vector<uint32_t> colors{0x808080};
    uint16_t width = 0;
    uint16_t height = 0;
};

// Holds one X connection opened on first need, the windows it made keyed by id, a one-shot event
// matcher used by WaitFor, and the pipes of at most one child client.
class Client {
public:
    // The child client is not ended here; main calls EndChild first.
    ~Client() {
        if (gc) xcb_free_gc(c, gc);
        if (c) xcb_disconnect(c);
    }

    // Splits a line into a verb and space-separated words and dispatches on the verb. args.at,
    // std::stoi and std::stoul throw on missing or bad words, and the catch turns that into an
    // "error bad arguments" answer instead of ending the process.
    std::string Handle(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::vector<std::string> args;
        for (std::string a; in >> a;) args.push_back(a);
        try {
            // name, pid, spawn and child run before Connect, so they work without a display.
            if (verb == "name") return Name(args.at(0));
            if (verb == "pid") return "ok " + std::to_string(getpid());
            if (verb == "spawn") return Spawn(args.at(0));
            // Passes the raw rest of the line after "child " (five letters and a space) unsplit:
            // "child map 42" sends "map 42".
            if (verb == "child") return Child(line.substr(line.find("child") + 6));
            if (!Connect()) return "error no display";
            if (verb == "sync") return Sync() ? "ok" : "error sync";
            if (verb == "create") return Create(args);
            if (verb == "stacking") return Stacking(args);
            if (verb == "pointer") return Pointer(std::stoi(args.at(0)), std::stoi(args.at(1)));
            // Every remaining verb takes a window id as its first word.
            const xcb_window_t id = static_cast<xcb_window_t>(std::stoul(args.at(0)));
            // raise is accepted for any window id; the other verbs need a window this client made
            // and still holds in windows.
            if (!windows.count(id) && verb != "raise") return "error unknown window";
            if (verb == "map") return Map(id);
            if (verb == "unmap") return Unmap(id);
            if (verb == "iconify") return Iconify(id);
            if (verb == "destroy") return Destroy(id);
            if (verb == "raise") return Raise(id);
            if (verb == "resize") return Resize(id, std::stoi(args.at(1)), std::stoi(args.at(2)));
            if (verb == "move") return Move(id, std::stoi(args.at(1)), std::stoi(args.at(2)));
            if (verb == "paint") return Paint(id, ParseColors(args.at(1)));
            if (verb == "title") return Title(id, Decode(args.at(1)));
        } catch (const std::exception& e) {
            return std::string("error bad arguments: ") + e.what();
        }
        return "error unknown command";
    }

    // Handles pending X events (repaints); called whenever the input is idle.
    void Pump() {
        if (!c) return;
        // xcb_poll_for_event never blocks, so this drains what has already arrived and returns.
        while (auto* event = xcb_poll_for_event(c)) {
            Dispatch(event);
            std::free(event);
        }
    }

    // -1 until the first verb that needs the display, so main polls only standard input until
    // then.
    int Fd() const { return c ? xcb_get_file_descriptor(c) : -1; }

    // Closing the child's input makes it end the way this process does. It gets about two seconds
    // (200 checks, 10 ms apart) before SIGKILL, and childPid is reset so a second call does
    // nothing.
    void EndChild() {
        if (childPid <= 0) return;
        close(childIn);
        close(childOut);
        for (int i = 0; i < 200 && waitpid(childPid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(childPid, nullptr, WNOHANG) == 0) {
            kill(childPid, SIGKILL);
            waitpid(childPid, nullptr, 0);
        }
        childPid = -1;
    }

private:
    // Connects to $DISPLAY on first use and makes one graphics context on the first screen's root,
    // which all drawing reuses.
    bool Connect() {
        if (c) return true;
        c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, screen->root, 0, nullptr);
        return true;
    }

    // Each call is a round trip to the server and nothing is cached; the result is XCB_ATOM_NONE
    // when no reply comes.
    xcb_atom_t Atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    void SetProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t format, uint32_t count,
                     const void* data) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, count, data);
    }

    // GetInputFocus has a reply, and receiving it means the server has processed every earlier
    // request on this connection.
    bool Sync() {
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        std::free(reply);
        return reply != nullptr;
    }

    void Dispatch(xcb_generic_event_t* event) {
        // Masking with 0x7f drops the bit that marks events sent with SendEvent, so synthetic
        // events are handled too.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_EXPOSE) {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
            // Count 0 marks the last Expose of a series, so each series is drawn once.
            if (e->count == 0) Draw(e->window);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            // Keeps the stored size current so the next Draw covers the whole window.
            if (auto it = windows.find(e->window); it != windows.end()) {
                it->second.width = e->width;
                it->second.height = e->height;
            }
        }
        // The matcher sees each event after the built-in handling and is cleared by its first
        // match, which is how WaitFor learns it is done.
        if (waiting && waiting(event)) waiting = nullptr;
    }

    // Handles events until one satisfies match, or ten seconds pass (sanitizer builds on a busy machine).
    bool WaitFor(std::function<bool(xcb_generic_event_t*)> match) {
        // Only one wait at a time: the matcher lives in waiting. Events read during the wait still
        // get the usual repaints and size updates.
        waiting = std::move(match);
        // Flushes first so the request that should cause the event has reached the server.
        xcb_flush(c);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (waiting && Clock::now() < deadline) {
            if (auto* event = xcb_poll_for_event(c)) {
                Dispatch(event);
                std::free(event);
                continue;
            }
            if (xcb_connection_has_error(c)) break;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            // Waits at most 20 ms for new data, so the deadline is checked often.
            poll(&p, 1, 20);
        }
        const bool matched = !waiting;
        // Clears the matcher after a timeout too, so a late event is not matched by a later
        // Dispatch.
        waiting = nullptr;
        return matched;
    }

    // In Map, Unmap and DestroyNotify, bytes 4 to 7 hold the event window, which can be the
    // parent, so the window itself is read at offset 8. Expose has its window at offset 4.
    static std::function<bool(xcb_generic_event_t*)> EventOn(uint8_t type, xcb_window_t window) {
        return [type, window](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != type) return false;
            // MapNotify, UnmapNotify, DestroyNotify and Expose all carry the window after 4 bytes.
            const auto* bytes = reinterpret_cast<const uint8_t*>(event);
            xcb_window_t subject;
            std::memcpy(&subject, bytes + (type == XCB_EXPOSE ? 4 : 8), sizeof subject);
            return subject == window;
        };
    }

    // Paints from the stored colours and size: four or more colours fill the quadrants, fewer use
    // only the first. With an odd size the right and bottom parts get the extra pixel, so width
    // 201 splits into 100 and 101.
    void Draw(xcb_window_t id) {
        auto it = windows.find(id);
        if (it == windows.end()) return;
        const Window& w = it->second;
        const auto& colors = w.colors;
        const int16_t halfW = static_cast<int16_t>(w.width / 2), halfH = static_cast<int16_t>(w.height / 2);
        const xcb_rectangle_t whole{0, 0, w.width, w.height};
        const xcb_rectangle_t quads[4] = {{0, 0, static_cast<uint16_t>(halfW), static_cast<uint16_t>(halfH)},
                                          {halfW, 0, static_cast<uint16_t>(w.width - halfW), static_cast<uint16_t>(halfH)},
                                          {0, halfH, static_cast<uint16_t>(halfW), static_cast<uint16_t>(w.height - halfH)},
                                          {halfW, halfH, static_cast<uint16_t>(w.width - halfW),
                                           static_cast<uint16_t>(w.height - halfH)}};
        const size_t parts = colors.size() >= 4 ? 4 : 1;
        for (size_t i = 0; i < parts; ++i) {
            const uint32_t pixel = colors[i];
            // The shared gc's foreground is changed before each fill.
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
            xcb_poly_fill_rectangle(c, id, gc, 1, parts == 4 ? &quads[i] : &whole);
        }
        xcb_flush(c);
    }

    std::string Name(const std::string& name) {
        // PR_SET_NAME keeps at most 15 bytes, so a longer name is cut.
        prctl(PR_SET_NAME, Decode(name).c_str(), 0, 0, 0);
        return "ok";
    }

    std::string Create(const std::vector<std::string>& args) {
        // Defaults match XWindowSpec's. Each decoded key=value pair overrides them, and a key
        // given twice keeps its last value.
        std::map<std::string, std::string> o{{"class", "ZentoTest"}, {"instance", "zento-test"}, {"pid", "own"},
                                             {"x", "0"}, {"y", "0"}, {"w", "200"}, {"h", "150"},
                                             {"colors", "808080"}, {"map", "1"}, {"override", "0"},
                                             {"titles", "both"}};
        for (const auto& arg : args) {
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) return "error expected key=value: " + arg;
            o[arg.substr(0, eq)] = Decode(arg.substr(eq + 1));
        }
        Window window;
        window.colors = ParseColors(o["colors"]);
        // Sizes are cast to 16 bits, the X protocol's range; Draw uses this stored size until a
        // ConfigureNotify changes it.
        window.width = static_cast<uint16_t>(std::stoi(o["w"]));
        window.height = static_cast<uint16_t>(std::stoi(o["h"]));
        const xcb_window_t id = xcb_generate_id(c);
        // border and bordercolor are optional: operator[] inserts an empty value for a missing
        // key, which means 0 here.
        const uint32_t border = o["border"].empty() ? 0u : static_cast<uint32_t>(std::stoul(o["border"]));
        const uint32_t borderColor = o["bordercolor"].empty() ? 0u : ParseColors(o["bordercolor"]).at(0);
        // The values follow the order of the bits in the mask (back pixel, border pixel, override
        // redirect, event mask), as CreateWindow requires. The first colour is the background the
        // server clears to before any Draw. Exposure drives Draw and Map's wait, and
        // StructureNotify brings this window's map, unmap, destroy and configure events.
        const uint32_t values[] = {window.colors[0], borderColor, o["override"] == "1" ? 1u : 0u,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, static_cast<int16_t>(std::stoi(o["x"])),
                          static_cast<int16_t>(std::stoi(o["y"])), window.width, window.height,
                          static_cast<uint16_t>(border), XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        // The window is stored before any wait, so Dispatch can draw it on Expose and track its
        // size.
        windows[id] = window;

        const std::string& title = o["title"];
        // titles=legacy skips _NET_WM_NAME, titles=net skips WM_NAME, and any other value sets
        // both.
        if (o["titles"] != "legacy")
            SetProperty(id, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                        title.data());
        if (o["titles"] != "net")
            SetProperty(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
        // WM_CLASS is two NUL-terminated strings, instance then class; appending '\0' as a char
        // keeps the NULs inside the std::string.
        const std::string classHint = o["instance"] + '\0' + o["class"] + '\0';
        SetProperty(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<uint32_t>(classHint.size()),
                    classHint.data());
        if (o["pid"] != "none") {
            const uint32_t pid = o["pid"] == "own" ? static_cast<uint32_t>(getpid())
                                                   : static_cast<uint32_t>(std::stoul(o["pid"]));
            SetProperty(id, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        if (!o["type"].empty()) {
            std::string upper = o["type"];
            // "dialog" becomes the atom _NET_WM_WINDOW_TYPE_DIALOG.
            for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const xcb_atom_t type = Atom("_NET_WM_WINDOW_TYPE_" + upper);
            SetProperty(id, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
        }
        if (!o["transient"].empty()) {
            const uint32_t owner = static_cast<uint32_t>(std::stoul(o["transient"]));
            SetProperty(id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
        }
        // WM_NORMAL_HINTS: the position and size are the user's, so a window manager keeps them.
        uint32_t hints[18] = {};
        // The other 17 words stay 0; only the flags word is set.
        hints[0] = 1 | 2;  // USPosition | USSize
        SetProperty(id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);

        if (o["map"] == "1") {
            const std::string mapped = Map(id);
            if (mapped != "ok") return mapped;
        }
        // Sync makes sure the properties reached the server before the id is returned, unmapped
        // windows included.
        Sync();
        return "ok " + std::to_string(id);
    }

    std::string Map(xcb_window_t id) {
        xcb_map_window(c, id);
        // Each wait has its own ten-second limit, so a failed map can take up to twenty seconds to
        // report.
        if (!WaitFor(EventOn(XCB_MAP_NOTIFY, id))) return "error not mapped";
        // The first exposure means the window is on screen and painted.
        if (!WaitFor(EventOn(XCB_EXPOSE, id))) return "error not exposed";
        return Sync() ? "ok" : "error sync";
    }

    std::string Unmap(xcb_window_t id) {
        xcb_unmap_window(c, id);
        // ICCCM: a withdrawn window also tells the window manager.
        xcb_unmap_notify_event_t notice{};
        notice.response_type = XCB_UNMAP_NOTIFY;
        notice.event = screen->root;
        notice.window = id;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&notice));
        return WaitFor(EventOn(XCB_UNMAP_NOTIFY, id)) && Sync() ? "ok" : "error not unmapped";
    }

    std::string Iconify(xcb_window_t id) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = Atom("WM_CHANGE_STATE");
        // IconicState asks the window manager to iconify the window, which it does by unmapping
        // it; the wait below watches for that. Without a window manager nothing unmaps it, and the
        // request fails after the ten-second wait.
        message.data.data32[0] = 3;  // IconicState
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        return WaitFor(EventOn(XCB_UNMAP_NOTIFY, id)) && Sync() ? "ok" : "error not iconified";
    }

    std::string Destroy(xcb_window_t id) {
        xcb_destroy_window(c, id);
        // The window is removed from windows at once, so no Expose for it is drawn while waiting;
        // its DestroyNotify still arrives through the event mask set at creation.
        windows.erase(id);
        return WaitFor(EventOn(XCB_DESTROY_NOTIFY, id)) && Sync() ? "ok" : "error not destroyed";
    }

    std::string Raise(xcb_window_t id) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // The direct restack takes effect when no window manager redirects it; the message below
        // covers the case where one does.
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // A window manager raises on request through _NET_ACTIVE_WINDOW (source: pager).
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = Atom("_NET_ACTIVE_WINDOW");
        // Source indication 2 marks the request as coming from a pager.
        message.data.data32[0] = 2;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        // No event is awaited, only that the server has taken the requests.
        return Sync() ? "ok" : "error sync";
    }

    std::string Resize(xcb_window_t id, int width, int height) {
        const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        // Only a ConfigureNotify with exactly the new size matches, so configure events with other
        // sizes are passed over.
        const bool done = WaitFor([&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return false;
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            return e->window == id && e->width == width && e->height == height;
        });
        // Draws even after a timed-out wait, using the size Dispatch stored last.
        Draw(id);
        return done && Sync() ? "ok" : "error not resized";
    }

    std::string Move(xcb_window_t id, int x, int y) {
        const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        // Unlike Resize, Move waits for no ConfigureNotify.
        return Sync() ? "ok" : "error sync";
    }

    std::string Paint(xcb_window_t id, std::vector<uint32_t> colors) {
        // operator[] would add an entry for an unknown id, but Handle has already rejected those.
        windows[id].colors = std::move(colors);
        Draw(id);
        return Sync() ? "ok" : "error sync";
    }

    std::string Title(xcb_window_t id, const std::string& title) {
        // Only _NET_WM_NAME changes; WM_NAME keeps the title set at creation.
        SetProperty(id, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8, static_cast<uint32_t>(title.size()),
                    title.data());
        return Sync() ? "ok" : "error sync";
    }

    // Acts as an EWMH window manager. On first use it makes a check window that names itself in
    // _NET_SUPPORTING_WM_CHECK and is named the same way from the root. Each call then replaces
    // _NET_CLIENT_LIST_STACKING with the given ids in order, and no ids gives an empty list.
    std::string Stacking(const std::vector<std::string>& args) {
        const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
        if (!checkWindow) {
            checkWindow = xcb_generate_id(c);
            // A 1x1 input-only window at -1,-1 that is never mapped; depth 0 and a copied visual
            // are what input-only windows take.
            xcb_create_window(c, 0, checkWindow, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            SetProperty(checkWindow, check, XCB_ATOM_WINDOW, 32, 1, &checkWindow);
            SetProperty(screen->root, check, XCB_ATOM_WINDOW, 32, 1, &checkWindow);
        }
        std::vector<uint32_t> ids;
        for (const auto& a : args) ids.push_back(static_cast<uint32_t>(std::stoul(a)));
        SetProperty(screen->root, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32,
                    static_cast<uint32_t>(ids.size()), ids.data());
        return Sync() ? "ok" : "error sync";
    }

    std::string Pointer(int x, int y) {
        // With XCB_NONE as the source window, the destination is taken relative to the root.
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
        return Sync() ? "ok" : "error sync";
    }

    // Forks and runs this same program again through /proc/self/exe with --name, so the child is
    // another copy of this client driven through the two pipes. Only one child can run at a time.
    std::string Spawn(const std::string& name) {
        if (childPid > 0) return "error a child runs already";
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return "error pipe";
        childPid = fork();
        if (childPid == 0) {
            // dup2 gives descriptors 0 and 1 without close-on-exec, so they survive execl while
            // the original pipe ends close.
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            const std::string decoded = Decode(name);
            execl("/proc/self/exe", "zento_test_xclient", "--name", decoded.c_str(), static_cast<char*>(nullptr));
            // When exec fails the child exits with 127, the parent reads an empty line, and the
            // spawn is reported as failed.
            _exit(127);
        }
        // Closing the child's ends here lets reads see end of file once the child exits.
        close(toChild[0]);
        close(fromChild[1]);
        childIn = toChild[1];
        childOut = fromChild[0];
        // The child's first line must be the "ready" that main prints.
        if (childPid < 0 || ChildLine() != "ready") return "error child did not start";
        return "ok " + std::to_string(childPid);
    }

    // Reads one byte at a time so nothing past the newline is taken from the pipe. It returns what
    // it has, possibly empty, when 10 seconds pass without data or the pipe closes.
    std::string ChildLine() {
        std::string line;
        char ch;
        pollfd p{childOut, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(childOut, &ch, 1) == 1 && ch != '\n') line += ch;
        return line;
    }

    // The child's answer line is relayed as this process's own answer, an empty line after a
    // timeout included.
    std::string Child(const std::string& line) {
        if (childPid <= 0) return "error no child";
        const std::string out = line + "\n";
        // SIGPIPE is ignored in main, so writing to a child that has exited fails here instead of
        // killing this process.
        if (write(childIn, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "error child gone";
        return ChildLine();
    }

    // Null until the first verb that needs the display.
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    // 0 until Stacking first makes the check window.
    xcb_window_t checkWindow = 0;
    std::map<xcb_window_t, Window> windows;
    // Set only while WaitFor runs.
    std::function<bool(xcb_generic_event_t*)> waiting;
    // -1 while no child runs.
    pid_t childPid = -1;
    int childIn = -1;
    int childOut = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a child or reader that has gone away causes failed writes, not
    // termination.
    signal(SIGPIPE, SIG_IGN);
    // Child clients are started with --name, and the name is set before anything else runs.
    if (argc == 3 && std::string(argv[1]) == "--name") prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    Client client;
    // endl flushes, so the waiting parent sees "ready" at once.
    std::cout << "ready" << std::endl;
    std::string pending;
    for (;;) {
        // Polls standard input and, once connected, the X connection; the 100 ms limit keeps Pump
        // running when both are idle.
        pollfd fds[2] = {{0, POLLIN, 0}, {client.Fd(), POLLIN, 0}};
        poll(fds, client.Fd() >= 0 ? 2 : 1, 100);
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t n = read(0, buffer, sizeof buffer);
            // End of input or a read error ends the loop, and with it the client.
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            bool quit = false;
            // Handles every complete line in the chunk; a partial line waits in pending for more
            // input.
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // quit ends without an answer, and any lines after it in the same chunk are
                // dropped.
                if (line == "quit") {
                    quit = true;
                    break;
                }
                // endl flushes each answer before the next request is read.
                std::cout << client.Handle(line) << std::endl;
            }
            if (quit) break;
        }
        // Repaints from pending events happen between requests.
        client.Pump();
    }
    // Ends the child before exiting; the Client destructor then frees the gc and disconnects.
    client.EndChild();
    return 0;
}

#pragma once

#include <QString>

class QWidget;

// What the program needs to know of the window system it runs on: which Qt
// platform to start on where the user chose none, whether that platform is
// native Wayland, and how a fixed-size window keeps out of the maximized and
// full-screen states there.
class TWindowSystem {
public:
    // What start-up finds before any window-system connection is made.
    struct Session {
        bool platformVariable = false; // QT_QPA_PLATFORM set and not empty
        bool platformOption = false; // -platform on the command line
        bool xDisplay = false; // DISPLAY set and not empty, or -display given
        bool waylandDisplay = false; // WAYLAND_DISPLAY set and not empty
    };

    // The value for QT_QPA_PLATFORM, or an empty string where Qt's own choice
    // stands. The user's choice always wins. Otherwise an X display means xcb
    // (XWayland on a Wayland session), because only there does the window
    // stand where it is placed; native Wayland remains the fallback while a
    // Wayland display is there, and a session without X runs natively.
    static QString PlatformFor(const Session& session);

    // Whether the running application is on a native Wayland platform plugin.
    static bool IsWayland();

    // Keeps window, a top-level window, in the normal state while its
    // minimum and maximum sizes are the same: a maximized or full-screen
    // state, whether the user asked for it through a button the platform
    // draws or the compositor imposed it, is undone at once.
    static void KeepNormalState(QWidget* window);

    // How often KeepNormalState has mapped window anew, on Wayland. Hiding a
    // dialog ends its exec(), so a caller that waits for one tells a remap
    // from the dialog's end by this count.
    static int Remaps(const QWidget* window);
};

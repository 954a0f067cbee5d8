// SPDX-License-Identifier: MIT
// The X11 backend's monitors (RandR) and the desktop's scale (the Xft.dpi resource): where a
// window's work area and full screen are, and what scale a host may size its window by.
#include "kit/x11/X11Backend.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace kit {

bool X11Backend::monitorOf(XWindow xid, long &x, long &y, long &w, long &h) {
    XWindowAttributes a{};
    int rx = 0, ry = 0;
    XWindow child = 0;
    if (!XGetWindowAttributes(events_, xid, &a) || !XTranslateCoordinates(events_, xid, a.root, 0, 0, &rx, &ry, &child))
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(events_, &event, &error) || !XRRQueryVersion(events_, &major, &minor) || major < 1 ||
        (major == 1 && minor < 5))
        return false; // monitors came with version 1.5
    const long cx = rx + a.width / 2, cy = ry + a.height / 2;
    int n = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(events_, a.root, True, &n);
    if (!monitors) return false;
    // The one containing the centre, else the nearest (by its distance from the rectangle).
    long best = std::numeric_limits<long>::max();
    for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo &m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        const long dx = cx < m.x ? m.x - cx : cx >= m.x + m.width ? cx - (m.x + m.width - 1) : 0;
        const long dy = cy < m.y ? m.y - cy : cy >= m.y + m.height ? cy - (m.y + m.height - 1) : 0;
        const long d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            x = m.x;
            y = m.y;
            w = m.width;
            h = m.height;
        }
    }
    XRRFreeMonitors(monitors);
    return best != std::numeric_limits<long>::max();
}

// The resource manager string (the root window's RESOURCE_MANAGER, read now: Xlib's copy is the
// one of when the display was opened) holds lines "name:\tvalue"; Xft.dpi is the one desktops
// set for their scale (96 at 1).
double X11Backend::desktopScale() {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::string rm;
    if (XGetWindowProperty(events_, DefaultRootWindow(events_), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING,
                           &type, &format, &n, &after, &data) == Success &&
        data && type == XA_STRING && format == 8)
        rm.assign(reinterpret_cast<const char *>(data), n);
    if (data) XFree(data);
    const std::string key = "Xft.dpi:";
    for (size_t at = 0; at < rm.size();) {
        if (rm.compare(at, key.size(), key) == 0) {
            const double dpi = std::strtod(rm.c_str() + at + key.size(), nullptr);
            return dpi >= 96.0 && dpi <= 96.0 * 8 ? dpi / 96.0 : 1.0;
        }
        const size_t next = rm.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return 1.0;
}

} // namespace kit

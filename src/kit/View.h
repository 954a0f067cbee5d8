/* SPDX-License-Identifier: MIT */
// Views: a frame in the superview's coordinates, subviews held by reference, a
// needs-display flag and an autoresizing mask. The tree is changed on the main thread only;
// the frame and the needs-display flag may be read (and the flag set) from any thread.
#pragma once

#include "Geometry.h"
#include "Menu.h"
#include "Object.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace kit {

class Window;
class Layer;

enum AutoresizingMask : unsigned {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};

class View : public Object {
public:
    explicit View(Rect frame = {});
    ~View() override;

    Rect frame() const;
    Rect bounds() const; // (0, 0, frame width, frame height)
    void setFrame(Rect frame);
    void setFrameSize(Size size);
    void setFrameOrigin(Point origin);

    View *superview() const { return superview_; }
    const std::vector<Ref<View>> &subviews() const { return subviews_; }
    void addSubview(View *view); // as the last subview; takes a reference
    void removeFromSuperview();
    Window *window() const { return window_; }

    void setNeedsDisplay(bool flag); // any thread
    bool needsDisplay() const { return needsDisplay_.load(std::memory_order_acquire); }

    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    unsigned autoresizingMask() const { return autoresizingMask_; }

    Menu *menu() const { return menu_.get(); }
    void setMenu(Menu *menu) { menu_ = Ref<Menu>(menu); }

    // Frame-change notifications (ViewFrameDidChangeNotification, see NotificationCenter)
    // are posted, on the thread that changed the frame, only when asked for.
    void setPostsFrameChangedNotifications(bool flag) { postsFrameChanged_.store(flag); }
    bool postsFrameChangedNotifications() const { return postsFrameChanged_.load(); }

    // Device pixels per point of the window the view is in (Window::backingScale), 1 outside
    // one.
    double backingScale() const;

    Point convertPointFromWindow(Point p) const;
    Point convertPointToWindow(Point p) const;

    // Called by kit.
    virtual void drawRect(Rect dirty) {}
    // What the display pass calls, on the main thread, for a view that needs display: drawRect
    // of the bounds, with whatever a subclass does around it.
    virtual void display() { drawRect(bounds()); }
    virtual void viewDidMoveToWindow() {}
    virtual void rightMouseDown(Event *event) {}
    virtual bool mouseDownCanMoveWindow() { return false; }

    // Content that kit composites into a window or a read-back: the view's presented
    // pixels (its bounds' size, RGBA8, top row first). False when the view draws nothing
    // of its own (its subviews are still composited). A layer-backed view presents its
    // composited layer tree.
    virtual bool readPresented(std::vector<unsigned char> &rgba, int &width, int &height);
    // The same straight into the caller's rows (`stride` bytes apart), when the presented
    // picture is width x height pixels and opaque; false, with nothing written, when the view
    // cannot give it so (readPresented then gives it).
    virtual bool readPresentedInto(unsigned char *rgba, int stride, int width, int height) { return false; }

    // Layer-backed views. setWantsLayer(true) gives the view a backing layer (made by
    // makeBackingLayer) that always covers the view's bounds; the main run loop's display
    // pass draws the layers of the tree that ask for it, and the view presents the tree
    // composited. setWantsLayer(false) drops the backing layer. Main thread.
    void setWantsLayer(bool flag);
    bool wantsLayer() const { return static_cast<bool>(layer_); }
    Layer *layer() const { return layer_.get(); } // not retained; null when not layer-backed
    virtual Ref<Layer> makeBackingLayer();

    // Internal: hooks for subclasses of kit (OpenGL views, layer-backed views).
    virtual void frameSizeDidChange(Size oldSize) {}
    virtual void frameDidChange() {}
    virtual void windowDidChange(Window *oldWindow) {}
    // The window's backing scale changed (main thread): drawables follow.
    virtual void backingScaleDidChange() {}
    void backingScaleDidChangeRecursive();

    void setWindowRecursive(Window *w); // Window only
    void resizeSubviewsWithOldSize(Size oldSize);

private:
    void resizeWithOldSuperviewSize(Size oldSuperSize);
    void fitBackingLayer();

    mutable std::mutex frameMutex_;
    Rect frame_;
    View *superview_ = nullptr;
    std::vector<Ref<View>> subviews_;
    Window *window_ = nullptr;
    std::atomic<bool> needsDisplay_{false};
    unsigned autoresizingMask_ = 0;
    Ref<Menu> menu_;
    std::atomic<bool> postsFrameChanged_{false};
    Ref<Layer> layer_;
};

// The display pass of the main run loop: drawRect for every view in a window that needs
// display.
void displayPass();

// Composites a view's tree into an RGBA8 image (top row first) of the view's bounds size.
// Areas no view draws are black, opaque unless `backgroundAlpha` says otherwise.
bool composeView(View *view, unsigned char *rgba, int stride, int width, int height,
                 unsigned char backgroundAlpha = 255);

} // namespace kit

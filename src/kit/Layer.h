/* SPDX-License-Identifier: MIT */
// Layers: a tree of rectangles with a background colour, a border, an optional image (the
// contents) and sublayers, composited into a layer-backed view. OpenGL layers draw their
// contents with OpenGL into a context of their own. Nothing is animated: a property change
// asks the layer's delegate for an action (unless the current transaction disables actions)
// and takes effect at once.
//
// Geometry follows the rest of kit: points, origin lower left, y up. A layer's position is
// the point of its superlayer's coordinate space where the layer's centre (the anchor point,
// always (0.5, 0.5)) lies; its bounds give the size and the origin of its own coordinate
// space, in which its sublayers are placed.
//
// Properties and the tree may be read and changed from any thread; kit's compositor draws
// and composites on the main thread.
#pragma once

#include "Geometry.h"
#include "OpenGL.h"
#include "Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

// A colour with straight (not premultiplied) components in 0..1.
struct Color {
    double r = 0, g = 0, b = 0, a = 0;
    static Color genericGray(double gray, double alpha) { return Color{gray, gray, gray, alpha}; }
    static Color genericRGB(double r, double g, double b, double alpha) { return Color{r, g, b, alpha}; }
    bool operator==(const Color &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

enum LayerAutoresizingMask : unsigned {
    LayerNotSizable = 0,
    LayerMinXMargin = 1,
    LayerWidthSizable = 2,
    LayerMaxXMargin = 4,
    LayerMinYMargin = 8,
    LayerHeightSizable = 16,
    LayerMaxYMargin = 32,
};

// Shares a change of a superview's or superlayer's extent (delta) among the flexible parts
// of one axis: the low margin (moves the origin), the size, the high margin.
void autoresizeAxis(double delta, bool minFlex, bool sizeFlex, bool maxFlex, double &origin, double &extent);

// How the contents image is placed in the bounds when their sizes differ.
extern const char GravityCenter[];
extern const char GravityTop[];
extern const char GravityBottom[];
extern const char GravityLeft[];
extern const char GravityRight[];
extern const char GravityTopLeft[];
extern const char GravityTopRight[];
extern const char GravityBottomLeft[];
extern const char GravityBottomRight[];
extern const char GravityResize[];           // stretched over the bounds (the default)
extern const char GravityResizeAspect[];     // fitted inside, proportions kept
extern const char GravityResizeAspectFill[]; // covering the bounds, proportions kept

// The same placements as values; the names above are how callers give them.
enum class Gravity {
    // clang-format off
    Center, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight,
    Resize, ResizeAspect, ResizeAspectFill,
    // clang-format on
};
// The placement a name stands for; false for a null or unknown name.
bool gravityNamed(const char *name, Gravity &out);
// The name of a placement.
const char *nameOfGravity(Gravity gravity);

// The null action: a delegate that answers it for a key means "no action for this change".
class Null : public Object {
public:
    static Null *null();
};

// An action a delegate may answer for a key; kit runs it right after the change.
class Action : public Object {
public:
    virtual void runActionForKey(const char *key, class Layer *layer) = 0;
};

// Asked by a layer for the action of each change to one of its properties. Delegates are
// never owned by the layer.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Null (no answer): the layer's own default, which in kit is no action.
    virtual Ref<Object> actionForLayer(class Layer *layer, const char *key) { return nullptr; }
};

// Groups layer changes of one thread. Changes take effect at once; a transaction only
// decides whether the delegates are asked for actions. Nested transactions start with the
// enclosing one's setting. Outside begin/commit, actions are enabled.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool flag);
    static bool disableActions();
};

// A premultiplied RGBA8 image, top row first, rows tightly packed.
struct LayerImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

class Layer : public Object {
public:
    Layer();
    ~Layer() override;

    Rect bounds() const;
    void setBounds(Rect bounds);
    Point position() const;
    void setPosition(Point position);
    static Point anchorPoint() { return Point{0.5, 0.5}; }
    // The rectangle the layer covers in its superlayer's coordinates.
    Rect frame() const;
    void setFrame(Rect frame);

    // The tree. A layer holds a reference to each sublayer; the superlayer is not retained.
    Ref<Layer> superlayer() const;
    std::vector<Ref<Layer>> sublayers() const;
    void addSublayer(Layer *layer);
    // Index past the end appends. Refused: null, the layer itself, or one of its ancestors.
    void insertSublayer(Layer *layer, unsigned index);
    // An OpenGL layer (and each one below it) gives its context back when it leaves the tree.
    void removeFromSuperlayer();

    Color backgroundColor() const;
    void setBackgroundColor(Color c);
    Color borderColor() const;
    void setBorderColor(Color c);
    double borderWidth() const;
    void setBorderWidth(double width);
    unsigned autoresizingMask() const;
    void setAutoresizingMask(unsigned mask);
    std::string contentsGravity() const;
    void setContentsGravity(const char *gravity); // null or unknown names are ignored
    Gravity contentsGravityValue() const;
    bool isDoubleSided() const;
    void setDoubleSided(bool flag);

    // The image drawn in the bounds (after the background, before the sublayers).
    virtual std::shared_ptr<const LayerImage> contents() const;
    virtual void setContents(std::shared_ptr<const LayerImage> image);
    // A promise of the layer's owner that what the layer shows covers its bounds with opaque
    // pixels, so that what lies behind it need not be drawn. Off by default; kit does not
    // check it.
    bool isOpaque() const;
    void setOpaque(bool flag);

    LayerDelegate *delegate() const;
    void setDelegate(LayerDelegate *delegate);

    // Marks the layer; the main run loop's next display pass redraws it. Any thread.
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_.load(std::memory_order_acquire); }
    // Called by the compositor on the main thread: display() when marked.
    virtual void displayIfNeeded();
    // Redraws the contents. A plain layer has nothing to draw.
    virtual void display() {}

    // The action for a change of the property named key: the delegate's answer, unless
    // actions are disabled. Null when there is none.
    Ref<Object> actionForKey(const char *key);

    // The sublayers follow a change of this layer's size by their autoresizing masks.
    void resizeSublayersWithOldSize(Size oldSize);
    void resizeWithOldSuperlayerSize(Size oldSize);

protected:
    void clearNeedsDisplay() { needsDisplay_.store(false, std::memory_order_release); }
    // Runs the action for key, if any.
    void didChange(const char *key);

private:
    // Sets a property under the tree lock, then runs the action for key (none when null).
    template <class T, class V> void assign(T Layer::*member, V &&value, const char *key);
    void detachFromSuperlayer(); // tree lock held
    bool isAncestorOf(const Layer *layer) const;

    Rect bounds_;
    Point position_;
    Layer *superlayer_ = nullptr;
    std::vector<Ref<Layer>> sublayers_;
    Color background_;
    Color border_;
    double borderWidth_ = 0;
    unsigned autoresizingMask_ = LayerNotSizable;
    Gravity gravity_ = Gravity::Resize;
    bool doubleSided_ = true;
    bool opaque_ = false;
    std::shared_ptr<const LayerImage> contents_;
    LayerDelegate *delegate_ = nullptr;
    std::atomic<bool> needsDisplay_{false};
};

// Layer time and display time of a draw.
struct TimeStamp {
    uint64_t hostTime = 0; // nanoseconds of the steady clock
};

// A layer whose contents are drawn with OpenGL. The compositor obtains its pixel format and
// context once (the context's drawable is a framebuffer object of the layer's bounds size, or
// a window surface a backend gives it to present the layer straight to the screen), and in
// each display pass that finds the layer marked (or every pass, when asynchronous) binds the
// drawable, sets the viewport to it, calls drawInCGLContext and presents. The presented
// picture is the layer's contents; it is read from the drawable when something asks for the
// contents (a composite of the tree, a read of the view), not in every pass.
class OpenGLLayer : public Layer {
public:
    OpenGLLayer();
    ~OpenGLLayer() override;

    // Drawn in every display pass, not only when marked.
    virtual bool asynchronous() const { return asynchronous_.load(std::memory_order_relaxed); }
    void setAsynchronous(bool flag) { asynchronous_.store(flag, std::memory_order_relaxed); }

    // RGBA8 with a 24-bit depth size (depth storage only when the context asks for it).
    virtual Ref<PixelFormat> copyCGLPixelFormatForDisplayMask(uint32_t mask);
    // A new context for the format whose drawable is the layer's framebuffer object. It does not
    // wait for the display's refresh (swap interval 0): the compositor presents it.
    virtual Ref<OpenGLContext> copyCGLContextForPixelFormat(PixelFormat *format);
    // The layer stops using the context; kit drops it (and its drawable) afterwards.
    virtual void releaseCGLContext(OpenGLContext *context);
    // Draws the layer; called with the context locked and current and its drawable bound.
    virtual void drawInCGLContext(OpenGLContext *context, PixelFormat *format, double layerTime,
                                  const TimeStamp *displayTime);

    // The context and pixel format obtained for the layer, or null.
    Ref<OpenGLContext> cglContext() const;
    Ref<PixelFormat> cglPixelFormat() const;
    // Gives the context back (releaseCGLContext) and marks the layer for its next display.
    void releaseContext();

    void displayIfNeeded() override;
    void display() override;

    // What the layer last presented, read from its drawable (once per present), unless an
    // image was set since. Any thread; locks the context to read.
    std::shared_ptr<const LayerImage> contents() const override;
    // An image set here is the contents until the layer next presents.
    void setContents(std::shared_ptr<const LayerImage> image) override;
    // Whether the contents are the layer's own drawing (it has presented, and no image was set
    // since).
    bool contentsAreDrawn() const;

    // For drawInCGLContext, with the context locked: whether what it draws in this pass covers
    // every pixel of the drawable with opaque colour while leaving the alpha it writes
    // undefined (a fragment program that writes colour only). When true, whatever reads the
    // drawing (contents()) takes every pixel's alpha as 255, so the drawing need not write
    // alpha, which lets it write whole pixels instead of masked ones. False at the start of
    // every pass; what the drawable shows on a screen is not changed by it.
    void setDrawingOpaqueColourOnly(bool flag) { opaqueColourOnly_.store(flag, std::memory_order_relaxed); }
    bool drawingOpaqueColourOnly() const { return opaqueColourOnly_.load(std::memory_order_relaxed); }

private:
    void releaseContext(bool keepContents);

    std::atomic<bool> asynchronous_{false};
    // Set and read with the context locked, so that it belongs to the drawing being read.
    std::atomic<bool> opaqueColourOnly_{false};
    mutable std::mutex contextMutex_;
    Ref<PixelFormat> format_;
    Ref<OpenGLContext> context_;
    // The drawn contents: read lazily, kept with the present count they belong to.
    bool drawn_ = false;
    mutable std::shared_ptr<const LayerImage> drawnImage_;
    mutable uint64_t drawnPresent_ = 0;
};

} // namespace kit

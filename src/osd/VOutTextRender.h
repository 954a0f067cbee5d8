/* SPDX-License-Identifier: MIT */
// The OSD text renderer: lays a text out in white 17-point type (filled and outlined, left
// aligned, unwrapped) and rasterises it into an RGBA bitmap exactly as large as the text,
// on a worker thread of its own, then hands the bitmap to its delegate.
//
// Limits. A text longer than kMaxTextBytes bytes of UTF-8 is refused by render() before
// anything else: one warning line in the log, no task, no delivery, no worker started; what
// the delegate shows stays as it was. A text whose laid-out size exceeds kMaxBitmapDimension
// pixels in width or height, or kMaxBitmapPixels in all, gets no bitmap (one warning line;
// the delegate is called with a null bitmap, as for a text that lays out to nothing), and so
// does a task that runs out of memory while it lays out or rasterises. No exception leaves
// render() or the worker.
#pragma once

#include "kit/Bitmap.h"
#include "kit/Geometry.h"
#include "kit/Object.h"
#include "kit/RunLoop.h"
#include "kit/String.h"
#include "kit/Text.h"

#include <cstdint>
#include <future>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestal {

class VOutTextRenderDelegate {
public:
    virtual ~VOutTextRenderDelegate() = default;
    // On the worker, once per task, with no renderer lock held. The bitmap (null when the
    // text gave none) is the renderer's until the call returns; keep a reference to keep it.
    virtual void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *context, int64_t taskId) = 0;
    // Instead of renderDidFinish, for a text that laid out larger than a bitmap may be. By
    // default that is a task with no bitmap; a delegate that shows the bitmaps may keep the
    // one it shows instead.
    virtual void renderWasRefused(kit::String *context) { renderDidFinish(nullptr, context, -1); }
};

class VOutTextRender : public kit::Object {
public:
    // Longest text render() accepts, in bytes of UTF-8: far beyond any OSD line, small
    // enough that its layout needs a few megabytes at most.
    static constexpr size_t kMaxTextBytes = 64 * 1024;
    // Largest bitmap made: no wider or taller than a GL texture may be (16384 on llvmpipe and
    // many GPUs), and at most 2^24 pixels (64 MiB), which the view uploads with every picture.
    static constexpr int kMaxBitmapDimension = 16384;
    static constexpr long kMaxBitmapPixels = 1L << 24;

    // How a text is drawn when it is not the default white 17-point type. Colours are RGBA,
    // 0..255, not premultiplied; lengths are in points (one point is one bitmap pixel).
    struct Style {
        double pointSize = 17;
        uint8_t text[4] = {255, 255, 255, 255};
        uint8_t outline[4] = {0, 0, 0, 255};
        double outlineWidth = 0;       // how far the outline reaches beyond the glyphs' edges; 0 for none
        uint8_t box[4] = {0, 0, 0, 0}; // alpha 0: no box
        double boxPadding = 0;         // the box's margin around the laid-out text
    };

    static kit::Ref<VOutTextRender> create();
    VOutTextRender();
    // Lets the task under way finish, stops the worker and joins it (or, when the last
    // reference goes on the worker itself, lets it exit on its own). Tasks not yet started
    // are dropped.
    ~VOutTextRender() override;

    // Queues a task for the text and returns at once; -1. Starts the worker at the first
    // text; if no worker can be started, the task runs here before render returns. A text
    // longer than kMaxTextBytes, or one that cannot be queued for want of memory, is refused
    // with a warning line and changes nothing.
    int64_t render(kit::String *text);

    VOutTextRenderDelegate *delegate() const;
    // Not owned. Once this returns, no delivery to the former delegate is under way or starts.
    void setDelegate(VOutTextRenderDelegate *d);

    // The style of the texts rendered from now on (tasks already queued included); null for
    // the default. The values are taken as they are: the caller checks them. A styled bitmap
    // is larger than the laid-out text by the outline width (rounded up) and the box padding
    // on every side, the text drawn that far in, and it is not premultiplied (its colour
    // samples are the colours themselves, its alpha the coverage), so that blending it with
    // its alpha gives the colours asked for; the default bitmap is made as it always was.
    void setStyle(const Style *style);
    std::optional<Style> style() const;

    // (Re)builds the attribute set: font "Lucida Grande" 17 pt, white, stroke width -3,
    // left-aligned word-wrapping paragraphs (with a style: its size and colours, and an
    // outline of the style's colour drawn under the fill). Where the system has no such family, the font
    // is fontconfig's best substitute for it at 17 pt (no font entry only on a system
    // without fonts); characters that face lacks are drawn by the faces fontconfig lists
    // after it for the family.
    void initDefaultAttributes();
    // A new text storage for the text, with the attributes (built first if needed).
    void updateTextContent(kit::String *text);
    // The integral size of the laid-out text.
    kit::Size caculateRepSize();
    // True for a bitmap size beyond what an OSD bitmap may be (a side or the pixel count):
    // such a text is refused, and the delegate hears nothing of it.
    static bool beyondBitmapLimit(kit::Size size);
    // The bitmap for a size, drawn with the laid-out glyphs; null for a size not greater
    // than 0 (NaN included), a size beyond the bitmap limits or a bitmap that cannot be made.
    kit::Ref<kit::BitmapImageRep> createRep(kit::Size size);
    // One task: layout, rasterisation, delivery. An allocation failure (or any exception)
    // during layout or rasterisation drops the task's text storage, logs a warning line and
    // delivers a null bitmap; an exception thrown by the delegate is logged and goes no
    // further.
    void _render(kit::String *text);

    // Whether a worker is running for this renderer (tests and diagnostics).
    bool hasWorker() const;

    // Parts of the renderer that outlive it while a task or the worker still needs them.
    struct Shared;

private:
    // The worker's body: hands back its run loop, then runs it in one-second slices until
    // the renderer goes.
    static void threadMain(std::shared_ptr<Shared> shared, std::promise<kit::RunLoop *> ready);
    bool startWorker();

    kit::Ref<kit::TextContainer> _textContainer;
    kit::Ref<kit::TextStorage> _textStorage;
    kit::Ref<kit::LayoutManager> _layoutManager;
    kit::Ref<kit::Dictionary> _textAttributeds;
    std::optional<Style> style_; // guarded by "VOutTextRender_Rendering", as the attributes

    std::shared_ptr<Shared> shared_;
    std::thread _renderThread;          // guarded by "VOutTextRender_BeginTask"
    kit::Ref<kit::RunLoop> workerLoop_; // the worker's run loop; guarded likewise
};

} // namespace kestal

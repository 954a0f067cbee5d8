// The OSD text renderer: lays a text out in white 17-point type (filled and outlined, left
// aligned, unwrapped) and rasterises it into an RGBA bitmap exactly as large as the text,
// on a worker thread of its own, then hands the bitmap to its delegate.
#pragma once

#include "kit/Bitmap.h"
#include "kit/Geometry.h"
#include "kit/Object.h"
#include "kit/RunLoop.h"
#include "kit/String.h"
#include "kit/Text.h"

#include <cstdint>
#include <future>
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
};

class VOutTextRender : public kit::Object {
public:
    static kit::Ref<VOutTextRender> create();
    VOutTextRender();
    // Lets the task under way finish, stops the worker and joins it (or, when the last
    // reference goes on the worker itself, lets it exit on its own). Tasks not yet started
    // are dropped.
    ~VOutTextRender() override;

    // Queues a task for the text and returns at once; -1. Starts the worker at the first
    // text; if no worker can be started, the task runs here before render returns.
    int64_t render(kit::String *text);

    VOutTextRenderDelegate *delegate() const;
    // Not owned. Once this returns, no delivery to the former delegate is under way or starts.
    void setDelegate(VOutTextRenderDelegate *d);

    // (Re)builds the attribute set: font "Lucida Grande" 17 pt, white, stroke width -3,
    // left-aligned word-wrapping paragraphs. Where the system has no such family, the font
    // is fontconfig's best substitute for it at 17 pt (no font entry only on a system
    // without fonts); characters that face lacks are drawn by the faces fontconfig lists
    // after it for the family.
    void initDefaultAttributes();
    // A new text storage for the text, with the attributes (built first if needed).
    void updateTextContent(kit::String *text);
    // The integral size of the laid-out text.
    kit::Size caculateRepSize();
    // The bitmap for a size, drawn with the laid-out glyphs; null for a size not greater
    // than 0 (NaN included) or a bitmap that cannot be made.
    kit::Ref<kit::BitmapImageRep> createRep(kit::Size size);
    // One task: layout, rasterisation, delivery.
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

    std::shared_ptr<Shared> shared_;
    std::thread _renderThread;          // guarded by "VOutTextRender_BeginTask"
    kit::Ref<kit::RunLoop> workerLoop_; // the worker's run loop; guarded likewise
};

} // namespace kestal

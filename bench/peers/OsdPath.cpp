// SPDX-License-Identifier: MIT
#include "OsdPath.h"

#include "kit/Bitmap.h"
#include "kit/String.h"
#include "osd/VOutTextRender.h"

#include <kestal/kit.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace peers {

namespace {

// Puts the OSD workers under a scheduling policy (SCHED_OTHER or SCHED_BATCH). A SCHED_BATCH
// thread does not preempt the running thread when it is woken.
bool setWorkerPolicy(int policy) {
    // Becomes true once at least one thread has taken the policy, so it stays false when no thread
    // has that name.
    bool any = false;
    for (pid_t tid : threadsNamed("VOutTextRender")) {
        sched_param sp{};
        // The call stands left of the || so that it still runs for the remaining threads after one
        // has succeeded.
        any = sched_setscheduler(tid, policy, &sp) == 0 || any;
    }
    return any;
}

// Counts deliveries and keeps the last bitmap's size under one mutex, because render() may deliver
// on another thread while this one waits.
class BitmapCatcher : public kestal::VOutTextRenderDelegate {
public:
    void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *, int64_t) override {
        std::lock_guard<std::mutex> g(m_);
        // A null bitmap still counts as a delivery, with size 0 x 0, so a waiter isn't left
        // hanging.
        width_ = bitmap ? bitmap->pixelsWide() : 0;
        height_ = bitmap ? bitmap->pixelsHigh() : 0;
        ++delivered_;
        cv_.notify_all();
    }
    int delivered() {
        std::lock_guard<std::mutex> g(m_);
        return delivered_;
    }
    bool waitFor(int count, double seconds) {
        std::unique_lock<std::mutex> g(m_);
        // Compares the running total, so a delivery that arrives before the wait begins still
        // satisfies it. A timeout returns false.
        return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return delivered_ >= count; });
    }
    int width() {
        std::lock_guard<std::mutex> g(m_);
        return width_;
    }
    int height() {
        std::lock_guard<std::mutex> g(m_);
        return height_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int delivered_ = 0, width_ = 0, height_ = 0;
};

} // namespace

std::string osdText(int i) {
    char buf[64];
    // Index 75 gives "00:01:15 / 01:32:10  Volume 75%  1080p", 38 characters, which the resize
    // pads to 40 with spaces.
    std::snprintf(buf, sizeof buf, "00:%02d:%02d / 01:32:10  Volume %02d%%  1080p", (i / 60) % 60, i % 60, i % 100);
    std::string s(buf);
    s.resize(40, ' ');
    return s;
}

Latency osdSetLatency(KestalSide &kestal, Ring &ring, int calls, int needsDisplay, Latency *other) {
    std::vector<KitObjectRef> texts;
    // The offset gives runs with needsDisplay 0 and 1 different texts: indices 0 to 63 and 64 to
    // 127.
    for (int i = 0; i < 64; ++i) texts.push_back(KitStringCreate(osdText(i + 64 * needsDisplay).c_str()));
    std::vector<double> us[2];
    const int blocks = other ? 8 : 1;
    bool policyFailed = false;
    for (int b = 0; b < blocks; ++b) {
        // Even blocks run under SCHED_BATCH and fill us[0], odd ones under SCHED_OTHER and fill
        // us[1]. Without `other` the single block is number 0.
        const int which = b % 2;
        if (other && !setWorkerPolicy(which ? SCHED_OTHER : SCHED_BATCH)) policyFailed = true;
        // The division drops a remainder: 100 calls over 8 blocks make 12 each, so 48 samples per
        // policy.
        for (int i = 0; i < calls / blocks; ++i) {
            // The push comes before the clock starts, so only the OSD call is measured.
            kestal.frame(ring.next());
            const double t0 = wallNow();
            KSSetOSDMessage(kestal.handle(), texts[size_t(i) % texts.size()], needsDisplay);
            us[which].push_back((wallNow() - t0) * 1e6);
        }
    }
    if (other) {
        // The last block ran under SCHED_OTHER, so the batch policy is put back. If any switch
        // failed, `other` gets an empty result instead of mixed samples.
        setWorkerPolicy(SCHED_BATCH);
        *other = policyFailed ? Latency{} : summarise(us[1]);
    }
    // Let the worker finish what was queued, then take the OSD away again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KSSetOSDMessage(kestal.handle(), nullptr, 0);
    for (KitObjectRef t : texts) KitRelease(t);
    return summarise(us[0]);
}

TextResults textToBitmap(int count) {
    TextResults out;
    kit::Ref<kestal::VOutTextRender> renderer = kestal::VOutTextRender::create();
    if (!renderer) return out;
    BitmapCatcher catcher;
    renderer->setDelegate(&catcher);
    std::vector<kit::Ref<kit::String>> texts;
    for (int i = 0; i < 32; ++i) texts.push_back(kit::String::create(osdText(i)));
    for (int i = 0; i < 8; ++i) renderer->_render(texts[size_t(i)].get()); // font and face set up
    std::vector<double> direct, queued;
    for (int i = 0; i < count; ++i) {
        const double t0 = wallNow();
        renderer->_render(texts[size_t(i) % texts.size()].get());
        direct.push_back((wallNow() - t0) * 1e3);
    }
    for (int i = 0; i < count; ++i) {
        // The direct runs may have delivered to the catcher too, so the target is counted from the
        // current total.
        const int before = catcher.delivered();
        const double t0 = wallNow();
        renderer->render(texts[size_t(i) % texts.size()].get());
        if (!catcher.waitFor(before + 1, 5.0)) break;
        queued.push_back((wallNow() - t0) * 1e3);
    }
    out.direct = summarise(direct);
    out.queued = summarise(queued);
    out.width = catcher.width();
    out.height = catcher.height();
    // The catcher is a local declared after the renderer and is destroyed first, so the renderer
    // must let go of it here.
    renderer->setDelegate(nullptr);
    return out;
}

} // namespace peers

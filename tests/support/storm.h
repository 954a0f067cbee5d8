/* SPDX-License-Identifier: MIT */
// The storm of the stress test and the soak: host threads against views of both kinds for a
// set time, pictures of random sizes and pitches, settings, OSD texts, callbacks, resizes and
// black fills, with views made, replaced and destroyed while their text workers deliver, and a
// host log handler that takes a lock of the host held around pushes and calls back into the
// library. A watchdog ends the process when a thread stops making progress (a deadlock) and
// names the locks each thread holds. Included by one source file of a program.
#pragma once

#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "frames/FrameRecords.h"
#include "kit/NamedLock.h"
#include "kit/RunLoop.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace storm {

using kestal::DisplayLayerView;
using kestal::DisplayOpenGLView;
using Clock = std::chrono::steady_clock;

namespace {


// How many views of each kind the storm keeps and for how long it runs: the stress test's
// figures unless a program (the soak) says otherwise before it starts.
struct StormSettings {
    int mainViews = 4;
    int layerViews = 4;
    double seconds = 20.0;
    double stallSeconds = 10.0; // no progress for this long is taken for a deadlock
};
inline StormSettings &stormSettings() {
    static StormSettings s;
    return s;
}

constexpr int kHostThreads = 8;
constexpr int kWindowW = 800, kWindowH = 480;
constexpr int kMaxViewSide = 480;
constexpr uint32_t kSeed = 0x6b657374;

using testutil::threadCount;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- what the storm counts ----

struct Figures {
    std::atomic<long> pushes{0}, emptyPushes{0}, layerPushes{0}, osdChanges{0}, osdClears{0}, callbacks{0},
        callbackClears{0}, settings{0}, regionReads{0}, updates{0}, resizes{0}, fillBlacks{0}, readBacks{0},
        viewsMade{0}, viewsDestroyed{0}, offMainDestroys{0};
};

std::atomic<long> g_callbackCalls{0};
YUV_IMAGE *neverPulled(void *) {
    g_callbackCalls.fetch_add(1);
    return nullptr;
}

// The host's lock: host threads hold it around their pushes into main views, and the host's
// log handler takes it for every line, as a player's handler takes the lock of its own log.
// Re-entrant, as a pushing thread receives its own push's lines while it holds it.
std::recursive_mutex g_hostLock;
thread_local bool t_holdsHostLock = false;

// Log sink: counts lines and keeps the lock-order complaints (the placement trace would
// otherwise flood stderr). It takes the host's lock, and calls back into the library: a warning
// of its own now and then, and now and then it sets itself as the handler again (never while
// its thread holds the host's lock, which a handler change would wait with).
struct LogSink {
    std::mutex m;
    long lines = 0, freeLines = 0, callBacks = 0, handlerChanges = 0;
    long levels[4] = {0, 0, 0, 0};
    std::vector<std::string> lockOrder;
    std::vector<std::string> glErrors; // the first lines of the library's GL checks (debug builds)
    KitObjectRef notAView = nullptr;   // the RGB entry points log for any handle
    static void sink(int level, const char *line, void *ctx) {
        auto *self = static_cast<LogSink *>(ctx);
        const bool own = std::strstr(line, "#Warning: 不能绘制RGB32数据") != nullptr;
        long n;
        {
            std::lock_guard<std::recursive_mutex> host(g_hostLock);
            std::lock_guard<std::mutex> g(self->m);
            n = ++self->lines;
            if (level >= KIT_LOG_DEBUG && level <= KIT_LOG_ERROR) ++self->levels[level];
            if (std::strstr(line, "lock order") && self->lockOrder.size() < 50) self->lockOrder.emplace_back(line);
            if (std::strstr(line, "GL error") && self->glErrors.size() < 10) self->glErrors.emplace_back(line);
        }
        if (own) return;
        if (n % 97 == 0) {
            KSShowRGB32Image(self->notAView, 1, 1, nullptr);
            std::lock_guard<std::mutex> g(self->m);
            ++self->callBacks;
        }
        if (t_holdsHostLock) return;
        bool change;
        {
            std::lock_guard<std::mutex> g(self->m);
            change = ++self->freeLines % 211 == 0; // often enough under the sanitizers' pace too
        }
        if (change) {
            KitLogSetLevelHandler(&LogSink::sink, self);
            std::lock_guard<std::mutex> g(self->m);
            ++self->handlerChanges;
        }
    }
};

// ---- the watchdog ----

struct Progress {
    std::atomic<int64_t> stamp{0};
    std::atomic<const char *> op{"start"};
    std::atomic<bool> active{false};
    void touch() { stamp.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    void doing(const char *what) { op.store(what, std::memory_order_relaxed); }
};

// Fails the process when any watched thread has made no progress for stallSeconds: the
// storm cannot end by itself once threads wait for each other.
class Watchdog {
public:
    explicit Watchdog(std::vector<Progress> &p) : progress_(p), thread_([this] { run(); }) {}
    ~Watchdog() {
        stop_.store(true);
        thread_.join();
    }

private:
    void run() {
        const auto limit =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stormSettings().stallSeconds));
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int64_t now = Clock::now().time_since_epoch().count();
            for (size_t i = 0; i < progress_.size(); ++i) {
                Progress &p = progress_[i];
                if (!p.active.load() || now - p.stamp.load() < limit.count()) continue;
                std::fprintf(stderr,
                             "watchdog: %s made no progress for %.0f s (last operation: %s): deadlock\n"
                             "locks held or awaited:\n%s",
                             i == 0 ? "the main thread" : ("host thread " + std::to_string(i)).c_str(),
                             stormSettings().stallSeconds, p.op.load(), kit::lockorder::heldLocksReport().c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }
    std::vector<Progress> &progress_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- pictures ----

struct Picture {
    std::vector<uint8_t> y, u, v;
    YUV_IMAGE record{};
    PlayYUVImage play{};
};

// Planes allocated to exactly pitch x rows, so any read past them is an error the
// sanitizers see. Sizes: empty ones, 1x1 and other tiny ones, multiples of 8, odd widths and
// everything up to 4096 wide; pitches are tight or padded.
std::unique_ptr<Picture> makePicture(std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto pic = std::make_unique<Picture>();
    const int kind = pick(0, 99);
    int w, h;
    if (kind < 5) {
        // Nothing to show: a zero or negative size with no planes.
        w = pick(-3, 2) * (pick(0, 1) ? 1 : 0);
        h = w > 0 ? -pick(0, 5) : pick(-2, 4);
        pic->record.width = w;
        pic->record.height = h;
        pic->play = kestal::toPlayYUVImage(pic->record);
        return pic;
    }
    if (kind < 15) {
        w = pick(1, 4);
        h = pick(1, 4);
    } else if (kind < 35) {
        w = 8 * pick(1, 512);
    } else if (kind < 55) {
        w = 2 * pick(0, 2047) + 1;
    } else {
        w = pick(1, 4096);
    }
    if (kind >= 15) h = pick(1, std::max(1, std::min(1200, (1 << 20) / w)));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int yPitch = w + (pick(0, 3) == 0 ? 0 : pick(1, 300));
    const int cPitch = cw + (pick(0, 2) == 0 ? 0 : pick(1, 150));
    pic->y.assign(size_t(yPitch) * h, uint8_t(pick(16, 235)));
    pic->u.assign(size_t(cPitch) * ch, uint8_t(pick(16, 240)));
    pic->v.assign(size_t(cPitch) * ch, uint8_t(pick(16, 240)));
    YUV_IMAGE &r = pic->record;
    r.format = 2;
    r.y = pic->y.data();
    r.u = pic->u.data();
    r.v = pic->v.data();
    r.width = w;
    r.height = h;
    r.y_pitch = yPitch;
    r.u_pitch = r.v_pitch = cPitch;
    pic->play = kestal::toPlayYUVImage(r);
    return pic;
}

// ---- the views ----

// One main view: the host's reference, taken by host threads for the length of one call.
struct MainSlot {
    std::mutex m;
    KSHANDLE h = nullptr;
    KSHANDLE acquire() {
        std::lock_guard<std::mutex> g(m);
        if (h) KitRetain(static_cast<KitObjectRef>(h));
        return h;
    }
};

// One layer-backed view with the host's side of its pictures: the layer draws later on the
// main thread, so a pushed picture stays alive until the next push to the same view has
// returned (and, once the view is gone, until the end of the test).
struct LayerHost {
    std::mutex m;
    kit::Ref<DisplayLayerView> view;
    std::mutex pushMutex;
    std::unique_ptr<Picture> current;
    kit::Ref<DisplayLayerView> take() {
        std::lock_guard<std::mutex> g(m);
        return view;
    }
};

struct LayerSlot {
    std::mutex m;
    std::shared_ptr<LayerHost> host;
    std::shared_ptr<LayerHost> acquire() {
        std::lock_guard<std::mutex> g(m);
        return host;
    }
};

const char *const kTexts[] = {
    "",
    "a",
    "Hello, world",
    "00:01:02 / 01:30:00",
    "第一行\n第二行",
    "Volume 100%",
    "mixed ünïcödé",
    "two\nlines\nthree",
    "0123456789012345678901234567",
    " ",
};

class Storm {
public:
    Storm() : progress_(kHostThreads + 1), mainSlots_(size_t(kMainViews)), layerSlots_(size_t(kLayerViews)) {}

    void run() {
        window_ = KitWindowCreate(kWindowW, kWindowH, "stress");
        ASSERT_TRUE(window_);
        content_ = KitWindowContentView(window_);
        ASSERT_TRUE(content_);
        notAString_ = KitObjectCreate();

        for (auto &slot : mainSlots_) {
            slot.h = makeMainView(true);
            ASSERT_TRUE(slot.h);
        }
        for (auto &slot : layerSlots_) slot.host = makeLayerView();
        testutil::pump(0.05);

        for (auto &p : progress_) {
            p.touch();
            p.active.store(true);
        }
        {
            Watchdog dog(progress_);
            const auto start = Clock::now();
            std::vector<std::thread> hosts;
            for (int i = 0; i < kHostThreads; ++i) hosts.emplace_back([this, i] { hostThread(i); });
            mainThread(start);
            stop_.store(true);
            // Host threads may wait for the main thread (layer placement, layer redraws):
            // keep its run loop going until every one of them has finished.
            while (finished_.load() < kHostThreads) {
                progress_[0].doing("run loop while host threads finish");
                KitRunLoopRunFor(0.005);
                progress_[0].touch();
            }
            for (auto &t : hosts) t.join();
            for (int i = 1; i <= kHostThreads; ++i) progress_[size_t(i)].active.store(false);
            progress_[0].doing("destroying doomed views");
            destroyDoomed(true);
            stormSeconds_ = secondsSince(start);

            progress_[0].doing("final pictures");
            checkSurvivors();
            progress_[0].doing("teardown");
            teardown();
            progress_[0].touch();
            progress_[0].active.store(false);
        }
    }

    Figures figures;
    double stormSeconds_ = 0;

private:
    // ---- making and dropping views (main thread) ----

    kit::View *contentView() const { return dynamic_cast<kit::View *>(kit::Object::fromHandle(content_)); }

    KSHANDLE makeMainView(bool inWindow) {
        std::uniform_int_distribution<int> side(1, kMaxViewSide);
        FRAME_RECT f{int(mainRng_() % 200), int(mainRng_() % 200), side(mainRng_), side(mainRng_)};
        KSHANDLE h = KSCreateKestal(inWindow ? content_ : nullptr, &f);
        if (h) figures.viewsMade.fetch_add(1);
        return h;
    }

    std::shared_ptr<LayerHost> makeLayerView() {
        std::uniform_int_distribution<int> side(1, kMaxViewSide);
        auto host = std::make_shared<LayerHost>();
        host->view =
            kit::make<DisplayLayerView>(kit::Rect(mainRng_() % 200, mainRng_() % 200, side(mainRng_), side(mainRng_)));
        contentView()->addSubview(host->view.get());
        figures.viewsMade.fetch_add(1);
        return host;
    }

    void dropMainView(KSHANDLE h) {
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(h));
        KSDestroyKestal(h);
        figures.viewsDestroyed.fetch_add(1);
    }

    void dropLayerHost(const std::shared_ptr<LayerHost> &host) {
        kit::Ref<DisplayLayerView> v;
        {
            std::lock_guard<std::mutex> g(host->m);
            v = std::move(host->view);
            host->view = nullptr;
        }
        if (v) v->removeFromSuperview();
        v = nullptr;
        figures.viewsDestroyed.fetch_add(1);
        graveyard_.push_back(host); // its last picture outlives the layer
    }

    // Views made with a text on the way and handed to host threads to destroy, so that the
    // last reference goes on a host thread while the text worker may be delivering.
    void destroyDoomed(bool all) {
        for (;;) {
            KSHANDLE h = nullptr;
            {
                std::lock_guard<std::mutex> g(doomedMutex_);
                if (doomed_.empty() || (!all && doomed_.size() < 4)) return;
                h = doomed_.front();
                doomed_.pop_front();
            }
            KSDestroyKestal(h);
            figures.viewsDestroyed.fetch_add(1);
            if (!all) figures.offMainDestroys.fetch_add(1);
        }
    }

    // ---- the main thread ----

    void mainThread(Clock::time_point start) {
        Progress &me = progress_[0];
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mainRng_); };
        auto lastMainSwap = Clock::now(), lastLayerSwap = Clock::now();
        while (secondsSince(start) < stormSettings().seconds) {
            me.doing("KitRunLoopRunFor");
            KitRunLoopRunFor(0.002);
            me.touch();
            // A resize every turn; then a black fill, a short-lived view or a read-back.
            me.doing("KitViewSetFrame");
            if (KitObjectRef v = anyViewHandle(pick(0, kMainViews + kLayerViews - 1))) {
                const int w = pick(0, 9) == 0 ? pick(0, 1) : pick(1, kMaxViewSide);
                const int hgt = pick(0, 9) == 0 ? pick(0, 1) : pick(1, kMaxViewSide);
                const double frac = pick(0, 3) == 0 ? 0.5 : 0.0; // fractional sizes too
                KitViewSetFrame(v, pick(0, 300), pick(0, 200), w + frac, hgt + frac);
                figures.resizes.fetch_add(1);
            }
            me.touch();
            const int op = pick(0, 99);
            if (op < 35) {
                me.doing("fillBlack");
                KSHANDLE h = mainSlots_[size_t(pick(0, kMainViews - 1))].h;
                if (auto *v = dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h))) v->fillBlack();
                figures.fillBlacks.fetch_add(1);
            } else if (op < 65) {
                me.doing("view made and destroyed with a text on the way");
                churnOnce(pick(0, 2));
            } else if (op < 70) {
                me.doing("read back");
                testutil::Image img = testutil::readView(anyViewHandle(pick(0, kMainViews + kLayerViews - 1)));
                std::vector<unsigned char> all(size_t(kWindowW) * kWindowH * 4);
                KitWindowReadPixels(window_, all.data(), kWindowW * 4);
                figures.readBacks.fetch_add(1);
            }
            if (secondsSince(lastMainSwap) > 1.0) {
                me.doing("replacing a main view");
                MainSlot &slot = mainSlots_[size_t(pick(0, kMainViews - 1))];
                KSHANDLE fresh = makeMainView(true), old;
                {
                    std::lock_guard<std::mutex> g(slot.m);
                    old = slot.h;
                    slot.h = fresh;
                }
                if (old) dropMainView(old);
                lastMainSwap = Clock::now();
            }
            if (secondsSince(lastLayerSwap) > 4.0) {
                me.doing("replacing a layer view");
                LayerSlot &slot = layerSlots_[size_t(pick(0, kLayerViews - 1))];
                std::shared_ptr<LayerHost> fresh = makeLayerView(), old;
                {
                    std::lock_guard<std::mutex> g(slot.m);
                    old = slot.host;
                    slot.host = fresh;
                }
                if (old) dropLayerHost(old);
                lastLayerSwap = Clock::now();
            }
            me.touch();
        }
    }

    // A view that lives only while its first text is laid out and delivered.
    void churnOnce(int how) {
        KSHANDLE h = makeMainView(how == 0);
        if (!h) return;
        KitObjectRef text = KitStringCreate(kTexts[1 + mainRng_() % (std::size(kTexts) - 1)]);
        if (how == 0) {
            // In the window, with a picture, redrawn by the delivery; destroyed right away.
            auto pic = makePicture(mainRng_);
            KSShowYUV420Image(h, &pic->record);
            figures.pushes.fetch_add(1);
            KSSetOSDMessage(h, text, 1);
            if (mainRng_() % 2) std::this_thread::sleep_for(std::chrono::microseconds(mainRng_() % 3000));
            dropMainView(h);
        } else if (how == 1) {
            // In no parent: the host's reference is the last one.
            KSSetOSDMessage(h, text, 1);
            KSSetOSDMessage(h, text, 0);
            KSDestroyKestal(h);
            figures.viewsDestroyed.fetch_add(1);
        } else {
            // Handed to the host threads, which drop it.
            KSSetOSDMessage(h, text, 1);
            std::lock_guard<std::mutex> g(doomedMutex_);
            doomed_.push_back(h);
        }
        figures.osdChanges.fetch_add(how == 1 ? 2 : 1);
        KitRelease(text);
    }

    KitObjectRef anyViewHandle(int i) {
        if (i < kMainViews) return static_cast<KitObjectRef>(mainSlots_[size_t(i)].h);
        std::shared_ptr<LayerHost> host = layerSlots_[size_t(i - kMainViews)].host;
        return host && host->view ? host->view->handle() : nullptr;
    }

    // ---- host threads ----

    void hostThread(int index) {
        Progress &me = progress_[size_t(index + 1)];
        std::mt19937 rng(kSeed + uint32_t(index) * 7919u);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto factor = [&]() -> float {
            switch (pick(0, 7)) {
            case 0: return 0.0f;
            case 1: return -1.0f;
            case 2: return std::nanf("");
            case 3: return 1.0f;
            default: return float(pick(1, 40)) / 10.0f;
            }
        };
        while (!stop_.load(std::memory_order_relaxed)) {
            const int op = pick(0, 99);
            if (op < 55) {
                KSHANDLE h = mainSlots_[size_t(pick(0, kMainViews - 1))].acquire();
                if (!h) continue;
                mainViewOp(me, rng, h, op, factor);
                me.doing("releasing a main view");
                if (releaseMayDestroy(h)) figures.offMainDestroys.fetch_add(1);
            } else if (op < 92) {
                std::shared_ptr<LayerHost> host = layerSlots_[size_t(pick(0, kLayerViews - 1))].acquire();
                if (!host) continue;
                kit::Ref<DisplayLayerView> v = host->take();
                if (!v) continue;
                layerViewOp(me, rng, *host, v.get(), op, factor);
                me.doing("releasing a layer view");
                v = nullptr;
            } else if (op < 96) {
                me.doing("destroying a doomed view");
                destroyDoomed(false);
            } else {
                me.doing("RGB entry points and bad handles");
                KSShowRGB32Image(notAString_, 16, 16, nullptr);
                KSSetDisplayResizeMode(notAString_, 1);
                KSShowYUV420Image(nullptr, nullptr);
            }
            me.touch();
        }
        finished_.fetch_add(1);
    }

    // Drops a reference that a host thread took; true when it was the last one.
    static bool releaseMayDestroy(KSHANDLE h) {
        kit::Object *o = kit::Object::fromHandle(h);
        const bool last = o->retainCount() == 1;
        o->release();
        return last;
    }

    template <class Factor> void mainViewOp(Progress &me, std::mt19937 &rng, KSHANDLE h, int op, Factor &factor) {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        if (op < 25) {
            me.doing("KSShowYUV420Image");
            auto pic = makePicture(rng);
            if (op % 2) {
                // Under the host's lock, which the log handler takes too.
                std::lock_guard<std::recursive_mutex> g(g_hostLock);
                t_holdsHostLock = true;
                KSShowYUV420Image(h, &pic->record);
                t_holdsHostLock = false;
            } else {
                KSShowYUV420Image(h, &pic->record);
            }
            (pic->record.width > 0 && pic->record.height > 0 ? figures.pushes : figures.emptyPushes).fetch_add(1);
            pic.reset(); // the host reuses its planes as soon as the push returns
        } else if (op < 33) {
            me.doing("KSSetOSDMessage");
            const int which = pick(0, int(std::size(kTexts)) + 1);
            if (which < int(std::size(kTexts))) {
                KitObjectRef s = KitStringCreate(kTexts[which]);
                KSSetOSDMessage(h, s, pick(0, 3));
                KitRelease(s);
                (which == 0 ? figures.osdClears : figures.osdChanges).fetch_add(1);
            } else {
                KSSetOSDMessage(h, which == int(std::size(kTexts)) ? nullptr : notAString_, pick(0, 1));
                figures.osdClears.fetch_add(1);
            }
        } else if (op < 37) {
            me.doing("KSSetGetFrameCallback");
            const bool valid = pick(0, 2) != 0;
            KSSetGetFrameCallback(h, valid ? &neverPulled : nullptr, this);
            (valid ? figures.callbacks : figures.callbackClears).fetch_add(1);
        } else if (op < 47) {
            me.doing("settings");
            switch (pick(0, 3)) {
            case 0: KSSetDisplayResizeMode(h, pick(-1, 4)); break;
            case 1: KSSetGeometricScaleFactor(h, factor()); break;
            case 2: KSSetDisplayScale(h, pick(-16, 16), pick(-9, 9)); break;
            default: KSSetDefaultAspectRatio(h, factor(), factor()); break;
            }
            figures.settings.fetch_add(1);
        } else if (op < 52) {
            me.doing("KSGetImageDisplayRegion");
            tagRECT r{-7, -7, -7, -7};
            KSGetImageDisplayRegion(h, &r);
            // The C interface never sets fill screen: the picture lies within the view.
            if (!(r.left >= 0 && r.left <= r.right && r.right <= kMaxViewSide + 1 && r.top >= 0 && r.top <= r.bottom &&
                  r.bottom <= kMaxViewSide + 1))
                badRegions_.fetch_add(1);
            if (KSGetHwnd(h) != h) badRegions_.fetch_add(1);
            figures.regionReads.fetch_add(1);
        } else {
            me.doing("KSUpdate");
            KSUpdate(h);
            figures.updates.fetch_add(1);
        }
    }

    template <class Factor>
    void layerViewOp(Progress &me, std::mt19937 &rng, LayerHost &host, DisplayLayerView *v, int op, Factor &factor) {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        if (op < 75) {
            me.doing("DisplayLayerView::drawYUVImage");
            auto pic = makePicture(rng);
            std::lock_guard<std::mutex> g(host.pushMutex);
            const bool null = pick(0, 19) == 0;
            v->drawYUVImage(null ? nullptr : &pic->play);
            host.current = std::move(pic); // the previous picture may go now
            figures.layerPushes.fetch_add(1);
        } else if (op < 88) {
            me.doing("layer view settings");
            switch (pick(0, 4)) {
            case 0: v->setAspectRatio(factor(), factor()); break;
            case 1: v->setScaleFactor(factor(), factor()); break;
            case 2: v->setFullScreen(pick(0, 1)); break;
            case 3: v->setFillScreen(pick(0, 1)); break;
            default: v->setDrawMaxRegion(pick(0, 1)); break;
            }
            figures.settings.fetch_add(1);
        } else if (op < 91) {
            me.doing("DisplayLayerView::update");
            v->update();
            figures.updates.fetch_add(1);
        } else {
            me.doing("DisplayLayerView::fillBlack");
            v->fillBlack();
        }
    }

    // ---- afterwards ----

    // Every view that went through the storm still shows a picture pushed to it now.
    void checkSurvivors() {
        constexpr int Y = 81, U = 90, V = 240, W = 320, H = 240;
        const auto want = testutil::expectedRGB(Y, U, V, 48);
        testutil::TestPicture pic(64, 48);
        pic.fill(Y, U, V);
        YUV_IMAGE rec = pic.record();
        auto expectShown = [&](KitObjectRef view, const char *what, int i) {
            // Lower right: away from the OSD's corner. A window system shows it once the main
            // loop has run the display pass and the server has the frame: given a while.
            auto shown = [&](const testutil::Image &img) {
                if (img.width != W || img.height != H) return false;
                const unsigned char *p = img.at(W - 20, H - 20);
                for (int c = 0; c < 3; ++c)
                    if (std::fabs(p[c] - want[size_t(c)]) > 3.0) return false;
                return true;
            };
            testutil::Image img = testutil::readView(view);
            for (const auto until = Clock::now() + std::chrono::seconds(10); !shown(img) && Clock::now() < until;) {
                testutil::pump(0.02);
                img = testutil::readView(view);
            }
            ASSERT_EQ(img.width, W) << what << " " << i;
            const unsigned char *p = img.at(W - 20, H - 20);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[size_t(c)], 3.0) << what << " " << i << " channel " << c;
        };
        // On a window system a read-back shows what is on screen: each view is checked alone
        // at the top left, with the others parked in a far corner at one pixel.
        auto park = [&](KitObjectRef v) { KitViewSetFrame(v, kWindowW - 1, kWindowH - 1, 1, 1); };
        for (int i = 0; i < kMainViews; ++i) park(static_cast<KitObjectRef>(mainSlots_[size_t(i)].h));
        for (int i = 0; i < kLayerViews; ++i) park(layerSlots_[size_t(i)].host->view->handle());
        for (int i = 0; i < kMainViews; ++i) {
            KSHANDLE h = mainSlots_[size_t(i)].h;
            KitViewSetFrame(static_cast<KitObjectRef>(h), 0, 0, W, H);
            KSSetDisplayResizeMode(h, 0);
            KSShowYUV420Image(h, &rec);
            testutil::pump(0.02);
            expectShown(static_cast<KitObjectRef>(h), "main view", i);
            park(static_cast<KitObjectRef>(h));
        }
        std::vector<PlayYUVImage> plays(kLayerViews, pic.play());
        for (int i = 0; i < kLayerViews; ++i) {
            std::shared_ptr<LayerHost> host = layerSlots_[size_t(i)].host;
            KitViewSetFrame(host->view->handle(), 0, 0, W, H);
            host->view->setFullScreen(true);
            host->view->drawYUVImage(&plays[size_t(i)]);
            testutil::pump(0.05);
            expectShown(host->view->handle(), "layer view", i);
            host->view->drawYUVImage(nullptr); // the test's picture goes with this scope
            park(host->view->handle());
        }
        testutil::pump(0.02);
    }

    void teardown() {
        for (auto &slot : mainSlots_) {
            dropMainView(slot.h);
            slot.h = nullptr;
        }
        for (auto &slot : layerSlots_) {
            dropLayerHost(slot.host);
            slot.host = nullptr;
        }
        testutil::pump(0.05);
        KitRelease(window_);
        KitRelease(notAString_);
        window_ = content_ = notAString_ = nullptr;
        testutil::pump(0.05);
        graveyard_.clear();
    }

public:
    std::atomic<long> badRegions_{0};

private:
    std::vector<Progress> progress_;
    std::mt19937 mainRng_{kSeed};
    KitObjectRef window_ = nullptr, content_ = nullptr, notAString_ = nullptr;
    const int kMainViews = stormSettings().mainViews;
    const int kLayerViews = stormSettings().layerViews;
    std::vector<MainSlot> mainSlots_;
    std::vector<LayerSlot> layerSlots_;
    std::vector<std::shared_ptr<LayerHost>> graveyard_;
    std::mutex doomedMutex_;
    std::deque<KSHANDLE> doomed_;
    std::atomic<bool> stop_{false};
    std::atomic<int> finished_{0};
};


// Starts the GL driver's own threads (they live for the process) so that the thread count
// taken afterwards is the library's alone.
void warmUp() {
    KitObjectRef w = KitWindowCreate(64, 64, "warm-up");
    FRAME_RECT f{0, 0, 64, 64};
    KSHANDLE h = KSCreateKestal(KitWindowContentView(w), &f);
    testutil::TestPicture pic(16, 16);
    pic.fill(100, 120, 140);
    YUV_IMAGE rec = pic.record();
    KSShowYUV420Image(h, &rec);
    auto layerView = kit::make<DisplayLayerView>(kit::Rect(0, 0, 32, 32));
    dynamic_cast<kit::View *>(kit::Object::fromHandle(KitWindowContentView(w)))->addSubview(layerView.get());
    PlayYUVImage play = pic.play();
    layerView->drawYUVImage(&play);
    testutil::pump(0.1);
    layerView->drawYUVImage(nullptr);
    layerView->removeFromSuperview();
    layerView = nullptr;
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(h));
    KSDestroyKestal(h);
    KitRelease(w);
    testutil::pump(0.1);
}

// The storm with its checks, as one test of the calling program: afterwards every view that
// survived still shows a pushed picture, the lock order held, and every thread it started is
// gone.
void runStormAndCheck() {
    const int kMainViews = stormSettings().mainViews, kLayerViews = stormSettings().layerViews;
    warmUp();
    const int threadsBefore = threadCount();
    const bool lockOrderWas = kit::lockorder::enabled();
    kit::lockorder::setEnabled(true);
    const int violationsBefore = kit::lockorder::violations();
    LogSink log;
    log.notAView = KitObjectCreate();
    KitLogSetLevelHandler(&LogSink::sink, &log);

    Storm storm;
    storm.run();

    KitLogSetHandler(nullptr, nullptr);
    KitRelease(log.notAView);
    kit::lockorder::setEnabled(lockOrderWas);

    // Every thread the storm started (host threads, text workers) is gone.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (threadCount() > threadsBefore && Clock::now() < until) testutil::pump(0.01);
    const int threadsAfter = threadCount();

    const Figures &f = storm.figures;
    std::printf("stress: %.1f s, %d host threads, %d main views and %d layer views at a time\n"
                "  pushes %ld (+%ld empty), layer pushes %ld, OSD texts %ld, OSD clears %ld,\n"
                "  callbacks %ld, callback clears %ld, settings %ld, region reads %ld, updates %ld,\n"
                "  resizes %ld, fillBlack %ld, read-backs %ld, views made %ld, destroyed %ld"
                " (%ld of them last released by a host thread)\n"
                "  log lines %ld (debug %ld, info %ld, warning %ld, error %ld), handler call-backs %ld,\n"
                "  handler changes from the handler %ld, lock-order violations %d, threads %d before and %d after\n",
                storm.stormSeconds_, kHostThreads, kMainViews, kLayerViews, f.pushes.load(), f.emptyPushes.load(),
                f.layerPushes.load(), f.osdChanges.load(), f.osdClears.load(), f.callbacks.load(),
                f.callbackClears.load(), f.settings.load(), f.regionReads.load(), f.updates.load(), f.resizes.load(),
                f.fillBlacks.load(), f.readBacks.load(), f.viewsMade.load(), f.viewsDestroyed.load(),
                f.offMainDestroys.load(), log.lines, log.levels[0], log.levels[1], log.levels[2], log.levels[3],
                log.callBacks, log.handlerChanges, kit::lockorder::violations() - violationsBefore, threadsBefore,
                threadsAfter);
    for (const std::string &l : log.lockOrder) std::printf("  %s\n", l.c_str());
    for (const std::string &l : log.glErrors) std::printf("  %s\n", l.c_str());

    EXPECT_EQ(kit::lockorder::violations(), violationsBefore) << "the documented lock order was broken";
    EXPECT_EQ(threadsAfter, threadsBefore);
    EXPECT_EQ(f.viewsMade.load(), f.viewsDestroyed.load());
    EXPECT_EQ(g_callbackCalls.load(), 0) << "a registered frame-pull callback was called";
    EXPECT_EQ(storm.badRegions_.load(), 0) << "a display region outside its view";
    // The storm really ran every kind of operation (the counts are far lower under the
    // sanitizers than in a plain build).
    EXPECT_GT(f.pushes.load(), 50);
    EXPECT_GT(f.layerPushes.load(), 20);
    EXPECT_GT(f.osdChanges.load(), 20);
    EXPECT_GT(f.callbacks.load(), 5);
    EXPECT_GT(f.callbackClears.load(), 2);
    EXPECT_GT(f.resizes.load(), 10);
    EXPECT_GT(f.fillBlacks.load(), 3);
    EXPECT_GT(f.viewsMade.load(), 10);
    // The handler ran, called back into the library, and changed the handler meanwhile.
    EXPECT_GT(log.callBacks, 0);
    EXPECT_GT(log.handlerChanges, 0);
}


} // namespace
} // namespace storm

// SPDX-License-Identifier: MIT
/* A Qt 6 Widgets program with a Kestal view in its window, beside Qt's own widgets (a label
   above it, a button below), driven from Qt's event loop through kit's descriptor. The same
   program runs on X11 (the xcb platform) and on Wayland (the wayland platform), whichever Qt
   chose (QT_QPA_PLATFORM):

   - X11: the video widget is a native child widget (Qt::WA_NativeWindow), with an X window of
     its own; kit embeds in it by its id (winId(), KitWindowCreateForNative()), and kit's child
     window follows its size by itself.
   - Wayland: kit starts on Qt's connection (KitInitWithWaylandDisplay()) and embeds in the
     top-level's wl_surface (KitWindowCreateForWaylandSurface()), with the Kestal view at the
     video widget's place in that surface; the program tells kit the surface's new size and the
     widget's new place whenever Qt lays the window out again (KitWindowSetHostSize(),
     KitViewSetFrame()). Qt's title bar and widgets stay visible: kit covers nothing of the
     host's surface outside its views. Not the native child's own surface: Qt 6.4 makes a
     native child widget a subsurface but never attaches a buffer to it (its pixels go into the
     top-level's buffer), and Wayland does not show a surface without a buffer, nor the
     subsurfaces inside it, kit's among them. Qt 6.4 has no public call for the connection nor
     the surface, so they come from Qt's platform native interface (QPlatformNativeInterface,
     a QPA header that Debian puts in qt6-base-private-dev): nativeResourceForIntegration(
     "wl_display") and nativeResourceForWindow("surface", the top-level's QWindow).

   A worker thread pushes the test pattern (eight colour bars over eight grey steps, 320 x 180,
   BT.601 limited range) 25 times a second, as a decoder would; the view has an OSD text, set
   once. The view fills the video widget and follows it when the window is resized.

       ./qt_host              the window with the Kestal view
       ./qt_host --no-video   the same window without kit (to compare what Qt draws)

   It prints "qt_host: ready ..." once the view has its first picture, "qt_host: view WxH" each
   time the view takes a new size, and ends on the Quit button, the window's close button, or
   SIGTERM/SIGINT.

   Built with CMake (find_package(Qt6 COMPONENTS Widgets) and Qt6::GuiPrivate, as
   examples/CMakeLists.txt does), or by hand:
       c++ -std=c++17 -fPIC qt_host.cpp $(pkg-config --cflags --libs kestal Qt6Widgets) \
           -I$(pkg-config --variable=includedir Qt6Gui)/QtGui/$(pkg-config --modversion Qt6Gui)/QtGui \
           -pthread */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kVideoWidth = 320, kVideoHeight = 180;

// kit's last error on this thread, for the messages.
const char *kitError() {
    static char text[512];
    KitGetLastError(text, sizeof text);
    return text;
}

// ---- the picture ----

// The test pattern: eight colour bars (75 %: white, yellow, cyan, green, magenta, red, blue,
// black) over the top two thirds, eight grey steps from black to white below. Each bar and
// step is 40 pixels wide, so that every 2 x 2 block has one colour and the chroma planes are
// exact.
struct Pattern {
    std::vector<uint8_t> y, u, v;
    Pattern() : y(kVideoWidth * kVideoHeight), u(kVideoWidth * kVideoHeight / 4), v(kVideoWidth * kVideoHeight / 4) {
        static const uint8_t bars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                           {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
        const int barRows = kVideoHeight * 2 / 3;
        for (int row = 0; row < kVideoHeight; ++row)
            for (int x = 0; x < kVideoWidth; ++x) {
                const int i = x / (kVideoWidth / 8);
                y[row * kVideoWidth + x] = row < barRows ? bars[i][0] : uint8_t(16 + i * 219 / 7);
                if (row % 2 == 0 && x % 2 == 0) {
                    const int c = row / 2 * (kVideoWidth / 2) + x / 2;
                    u[c] = row < barRows ? bars[i][1] : 128;
                    v[c] = row < barRows ? bars[i][2] : 128;
                }
            }
    }
};

// Pushes the pattern 25 times a second until told to stop. KSShowYUV420Image copies the planes
// before it returns, so one set of planes serves every push.
class Pusher {
public:
    explicit Pusher(KSHANDLE view) : view_(view), thread_([this] { run(); }) {}
    ~Pusher() {
        stop_ = true;
        thread_.join();
    }
    int pushed() const { return pushed_; }

private:
    void run() {
        const Pattern p;
        YUV_IMAGE image;
        std::memset(&image, 0, sizeof image);
        image.y = const_cast<uint8_t *>(p.y.data());
        image.u = const_cast<uint8_t *>(p.u.data());
        image.v = const_cast<uint8_t *>(p.v.data());
        image.width = kVideoWidth, image.height = kVideoHeight;
        image.y_pitch = kVideoWidth, image.u_pitch = kVideoWidth / 2, image.v_pitch = kVideoWidth / 2;
        while (!stop_) {
            KSShowYUV420Image(view_, &image);
            ++pushed_;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    KSHANDLE view_;
    std::atomic<bool> stop_{false};
    std::atomic<int> pushed_{0};
    std::thread thread_;
};

// ---- kit in Qt's event loop ----

// kit's descriptor on a socket notifier, and kit's timeout asked each time Qt's loop is about to
// wait, a timer started when it has one: on Wayland, Qt's own reads of the shared connection
// may bring in kit's events, which the descriptor cannot show (KitRunLoopTimeout() is then 0).
void attachKit(QObject *owner) {
    auto *notifier = new QSocketNotifier(KitRunLoopGetDescriptor(), QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] { KitRunLoopDispatch(); });
    auto *due = new QTimer(owner);
    due->setSingleShot(true);
    QObject::connect(due, &QTimer::timeout, owner, [] { KitRunLoopDispatch(); });
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, owner, [due] {
        const int timeout = KitRunLoopTimeout(); // -1: none, wait for the descriptor alone
        if (timeout >= 0 && !due->isActive()) due->start(timeout);
    });
}

// SIGTERM and SIGINT end the program through the event loop: the handler writes to a pipe.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

// ---- the video widget and its kit window ----

class VideoWidget : public QWidget {
public:
    explicit VideoWidget(bool wayland) : wayland_(wayland) {
        if (!wayland) setAttribute(Qt::WA_NativeWindow); // an X window of its own for kit to embed in
        setMinimumSize(kVideoWidth, kVideoHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    ~VideoWidget() override { release(); }

    QSize sizeHint() const override { return {kVideoWidth, kVideoHeight}; }

    // Makes the kit window and the Kestal view in it. 0 when the native window or surface is not
    // there yet (Qt makes them while it shows the window); -1 when kit refused.
    int embed() {
        if (kitWindow_) return 1;
        if (wayland_) {
            QWindow *top = window()->windowHandle();
            QPlatformNativeInterface *ni = QGuiApplication::platformNativeInterface();
            void *display = ni->nativeResourceForIntegration("wl_display");
            void *surface = top ? ni->nativeResourceForWindow("surface", top) : nullptr;
            if (!display || !surface) return 0;
            const QSize size = surfaceSize();
            kitWindow_ = KitWindowCreateForWaylandSurface(display, surface, size.width(), size.height());
        } else {
            const WId id = winId();
            QGuiApplication::sync(); // the window made on the server, for kit's connection to see
            kitWindow_ = KitWindowCreateForNative(static_cast<unsigned long>(id));
        }
        if (!kitWindow_) {
            std::fprintf(stderr, "qt_host: kit could not embed in the window (%s)\n", kitError());
            return -1;
        }
        const QRect place = wayland_ ? placeInSurface() : QRect(0, 0, width(), height());
        FRAME_RECT frame = {place.x(), place.y(), place.width(), place.height()};
        view_ = KSCreateKestal(KitWindowContentView(kitWindow_), &frame);
        shown_ = place;
        if (!view_) {
            std::fprintf(stderr, "qt_host: no Kestal view (%s)\n", kitError());
            return -1;
        }
        KitObjectRef osd = KitStringCreate("Kestal in Qt");
        KSSetOSDMessage(view_, osd, 1);
        KitRelease(osd);
        pusher_ = new Pusher(view_);
        // On Wayland kit's new subsurface shows with the next commit of the host's surface: Qt
        // commits it when it repaints the window.
        window()->update();
        return 1;
    }

    // The view follows the widget: called whenever Qt has laid the window out again. On X11
    // kit's window follows the native window by itself, and the Kestal view follows kit's window
    // (a frame set here as well would be grown again by kit when it hears of the new size). On
    // Wayland kit is told the top-level surface's size, then the view goes at the widget's place.
    void follow() {
        if (!kitWindow_) return;
        QRect place(0, 0, width(), height());
        if (wayland_) {
            place = placeInSurface();
            KitWindowSetHostSize(kitWindow_, surfaceSize().width(), surfaceSize().height());
            if (place != shown_)
                KitViewSetFrame(static_cast<KitObjectRef>(view_), place.x(), place.y(), place.width(), place.height());
        }
        if (place.size() == shown_.size()) {
            shown_ = place;
            return;
        }
        shown_ = place;
        std::printf("qt_host: view %dx%d\n", place.width(), place.height());
        std::fflush(stdout);
    }

    KSHANDLE view() const { return view_; }
    int pushed() const { return pusher_ ? pusher_->pushed() : pushed_; }

    // The pushes stopped, what the view showed last read back (the first bar's centre and the
    // last step's), then the view and the kit window given up. Before Qt's windows close: Qt
    // destroys a closed window's native windows, and kit's with them.
    void release() {
        if (!view_) return;
        pushed_ = pusher_ ? pusher_->pushed() : 0;
        delete pusher_;
        pusher_ = nullptr;
        const int w = width(), h = height();
        std::vector<unsigned char> rgba(size_t(w) * h * 4);
        if (KitViewReadPixels(static_cast<KitObjectRef>(view_), rgba.data(), w * 4)) {
            const unsigned char *bar = &rgba[(size_t(h) / 3 * w + w / 16) * 4];
            const unsigned char *step = &rgba[(size_t(h) * 5 / 6 * w + w * 15 / 16) * 4];
            std::printf("qt_host: view white bar %d %d %d, last step %d %d %d\n", bar[0], bar[1], bar[2], step[0],
                        step[1], step[2]);
        }
        std::printf("qt_host: %d pictures pushed from a worker thread\n", pushed_);
        if (view_) KSDestroyKestal(view_);
        view_ = nullptr;
        KitRelease(kitWindow_);
        kitWindow_ = nullptr;
    }

protected:
    // What shows of the widget before the first picture (and without kit): black.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::black); }

    void resizeEvent(QResizeEvent *) override { follow(); }
    void moveEvent(QMoveEvent *) override { follow(); }

private:
    // Wayland: the top-level's surface is the window with Qt's decorations around it
    // (frameMargins()); the widget's place in it in kit's coordinates (origin at the surface's
    // lower-left corner, y up).
    QSize surfaceSize() const {
        const QMargins m = window()->windowHandle()->frameMargins();
        return {m.left() + window()->width() + m.right(), m.top() + window()->height() + m.bottom()};
    }
    QRect placeInSurface() const {
        const QMargins m = window()->windowHandle()->frameMargins();
        const QPoint at = mapTo(window(), QPoint(0, 0)) + QPoint(m.left(), m.top());
        return QRect(at.x(), surfaceSize().height() - (at.y() + height()), width(), height());
    }

    bool wayland_;
    QRect shown_;
    KitObjectRef kitWindow_ = nullptr;
    KSHANDLE view_ = nullptr;
    Pusher *pusher_ = nullptr;
    int pushed_ = 0;
};

// The top-level: a label, the video widget, a button. Closing it gives kit's objects up first.
class HostWindow : public QWidget {
public:
    explicit HostWindow(VideoWidget *video) : video_(video) {
        setWindowTitle("Kestal in Qt");
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        layout->addWidget(new QLabel("A Kestal view beside Qt's own widgets"));
        layout->addWidget(video, 1);
        quit = new QPushButton("Quit");
        layout->addWidget(quit);
    }
    QPushButton *quit;

protected:
    void closeEvent(QCloseEvent *event) override {
        video_->release();
        QWidget::closeEvent(event);
    }

private:
    VideoWidget *video_;
};

} // namespace

int main(int argc, char **argv) {
    const bool withVideo = !(argc > 1 && std::strcmp(argv[1], "--no-video") == 0);
    QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings); // the video widget's X window only
    QApplication app(argc, argv);
    const bool wayland = QGuiApplication::platformName().startsWith("wayland");
    const bool x11 = QGuiApplication::platformName() == "xcb";
    if (withVideo) {
        int started = 0;
        if (wayland) {
            // kit on Qt's connection, so that it can embed in Qt's surfaces.
            void *display = QGuiApplication::platformNativeInterface()->nativeResourceForIntegration("wl_display");
            started = display && KitInitWithWaylandDisplay(display);
        } else if (x11) {
            started = KitInit(KIT_BACKEND_X11); // the same server, on kit's own connection
        } else {
            std::fprintf(stderr, "qt_host: Qt runs on \"%s\"; kit embeds on xcb or wayland only\n",
                         qPrintable(QGuiApplication::platformName()));
            return 1;
        }
        if (!started) {
            std::fprintf(stderr, "qt_host: kit could not start on Qt's display (%s)\n", kitError());
            return 1;
        }
        attachKit(&app);
    }

    auto *video = new VideoWidget(wayland);
    HostWindow window(video);
    // The Quit button, the window's close button and SIGTERM/SIGINT all close the window; the
    // program ends when it is closed (Qt quits when its last window closes).
    QObject::connect(window.quit, &QPushButton::clicked, &window, &QWidget::close);
    if (::pipe(signalPipe) != 0) return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier quitSignal(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitSignal, &QSocketNotifier::activated, &window, &QWidget::close);
    window.show();

    // Once the window is on the screen: the view made, and "ready" said once it has shown a
    // picture. Qt makes the child's native surface while showing it; the timer asks again until
    // it is there.
    QTimer step;
    int tries = 0;
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        if (!withVideo) {
            step.stop();
            std::printf("qt_host: ready without kit\n");
            std::fflush(stdout);
            return;
        }
        const int embedded = video->embed();
        if (embedded < 0 || (embedded == 0 && ++tries > 500)) {
            step.stop();
            if (embedded == 0) std::fprintf(stderr, "qt_host: the video widget has no native window\n");
            app.exit(1);
            return;
        }
        if (embedded == 0 || video->pushed() == 0) return;
        step.stop();
        const QPoint at = video->mapTo(&window, QPoint(0, 0));
        std::printf("qt_host: ready on %s; view at %d %d %dx%d in the window (%dx%d)\n", wayland ? "wayland" : "x11",
                    at.x(), at.y(), video->width(), video->height(), window.width(), window.height());
        std::fflush(stdout);
    });
    step.start(10);

    const int status = app.exec();
    video->release();
    std::printf("qt_host: done\n");
    return status;
}

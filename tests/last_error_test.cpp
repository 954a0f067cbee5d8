// SPDX-License-Identifier: MIT
// The last error a host reads after a call that failed or refused: every exported function's
// failure paths, each with its code and a text that names the function and says why; calls
// that succeed leave the slot alone; each thread has its own. The refusal warnings of a view
// are rate-limited per reason, so that a new kind of fault is logged at once.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testutil::TestPicture;

namespace {

// Provokes refusals from the exported KS and Kit calls and checks what each leaves in the calling
// thread's error slot and in the log. Every test builds a Scene, which holds live objects to
// misuse, one handle whose object is already gone, and the log capture. The table test walks its
// Case rows, each a clear, a call and a read made on one thread, and takes the result out through
// lastError. The tests after it use the same parts to check how long an error stays, how its text
// is cut, and which refusals reach the log.
struct Error {
    int32_t code;
    std::string text;
};

// Copies the calling thread's slot, so it has to run on the thread that made the failing call. The
// buffer is filled with x beforehand: an empty text can then only come from a terminator that
// KSGetLastError wrote itself, not from zeros that were there already.
Error lastError() {
    char text[512];
    std::memset(text, 'x', sizeof text);
    const int32_t code = KSGetLastError(text, sizeof text);
    return Error{code, text};
}

// Turns each byte into one wchar_t without decoding, which keeps a path intact as long as it is
// plain ASCII.
std::wstring wide(const fs::path &p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

// A window with one Kestal view, a picture shown, and a few other objects to misuse.
struct Scene {
    // Members are initialised in the order written and destroyed in reverse. The capture therefore
    // exists before the window is created and outlives the destructor body, and content below can
    // already use window.
    testutil::LogCapture log;
    KitObjectRef window = KitWindowCreate(160, 90, "errors");
    // Taken from the window and not released in the destructor, unlike window and string, for
    // which the scene gives up a reference of its own.
    KitObjectRef content = KitWindowContentView(window);
    // Stays null until the constructor body, because creating the view needs both content and a
    // frame rectangle.
    KSHANDLE view = nullptr;
    KitObjectRef string = KitStringCreate("not a view");
    // The constructor releases this string, so afterwards only the handle's value is left,
    // standing for an object that is gone. It may be passed to calls that must refuse it, and must
    // not be released again in the destructor.
    KitObjectRef released = KitStringCreate("released");
    TestPicture picture{64, 36};
    // Filled from picture once that has its colours. Tests that need a bad record copy this one
    // and change a single field, so that the refusal can only be about that field.
    YUV_IMAGE record{};
    // The size matters to the table: a crop of 65 x 36 is exactly one column too wide for 64 x 36,
    // and the expected text quotes both sizes.
    MEDIA_FRAME *frame = CreateYV12Frame(64, 36, 0, 1);
    // The process id keeps test programs running at the same time out of each other's folder.
    // Scenes within one process share the name, which works because they live one after another
    // and each removes the folder at its end.
    fs::path dir = fs::temp_directory_path() / ("kestal-errors-" + std::to_string(getpid()));

    // The view covers the whole 160 x 90 window and gets a picture at once. The table test relies
    // on that picture at its end, when it checks that no refused call has disturbed it.
    Scene() {
        FRAME_RECT f{0, 0, 160, 90};
        view = KSCreateKestal(content, &f);
        picture.fill(120, 100, 160);
        record = picture.record();
        KSShowYUV420Image(view, &record);
        KitRelease(released);
        fs::create_directories(dir);
    }
    // Takes the scene down from the inside out: the view leaves its superview and is destroyed
    // while the window still exists, then the window goes. The short pump afterwards gives calls
    // still queued for the main thread a turn before the next test starts.
    ~Scene() {
        ReleaseYV12Frame(frame);
        KitRelease(string);
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view));
        KSDestroyKestal(view);
        KitRelease(window);
        testutil::pump(0.02);
        // With an error code, remove_all reports a file system failure instead of throwing. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// One row of the failure table. The call receives the scene as an argument instead of capturing
// it, so the same row can run on the main thread or on another one.
struct Case {
    const char *what;
    std::function<void(Scene &)> call;
    int32_t code;
    const char *says;     // a part of the text
    // Rows that set this are about the thread check. Where they pass an object at all it is a live
    // one, as KitViewSuperview does with s.content, so a bad handle cannot be the reason for the
    // refusal.
    bool offMain = false; // made on another thread
};

} // namespace

// Every failure path: clear, call, and the slot holds the code and a text that says why.
TEST(LastError, EveryFailurePathSetsItsCodeAndText) {
    Scene s;
    // Stops before the table if the setup failed. Null handles would otherwise reach rows written
    // for live objects, and those would be refused for a different reason than the one expected.
    ASSERT_TRUE(s.window && s.view && s.frame);
    // All rows share one scene and run in order, so a row must leave it usable: records and frames
    // are altered only in local copies. Oversized values are chosen to pass the limit while still
    // fitting an int: 60000 x 60000 is 3,600,000,000 pixels against 2^31 = 2,147,483,648.
    const Case cases[] = {
        // kestal.h: views
        {"KSCreateKestal, a parent that is no kit object", [](Scene &) { KSCreateKestal((void *)0x10, nullptr); },
         KS_ERROR_BAD_HANDLE, "KSCreateKestal"},
        {"KSCreateKestal off the main thread", [](Scene &) { KSCreateKestal(nullptr, nullptr); }, KS_ERROR_WRONG_THREAD,
         "not on the main thread", true},
        {"KSDestroyKestal, null", [](Scene &) { KSDestroyKestal(nullptr); }, KS_ERROR_BAD_HANDLE,
         "KSDestroyKestal: no view"},
        {"KSDestroyKestal, a string", [](Scene &s) { KSDestroyKestal(s.string); }, KS_ERROR_BAD_HANDLE,
         "not a Kestal view"},
        {"KSDestroyKestal, released", [](Scene &s) { KSDestroyKestal(s.released); }, KS_ERROR_BAD_HANDLE,
         "not a live kit object"},
        {"KSGetHwnd, null", [](Scene &) { KSGetHwnd(nullptr); }, KS_ERROR_BAD_HANDLE, "KSGetHwnd"},
        {"KSUpdate, a window", [](Scene &s) { KSUpdate(s.window); }, KS_ERROR_BAD_HANDLE, "KSUpdate"},
        // pictures
        {"KSShowYUV420Image, null view", [](Scene &s) { KSShowYUV420Image(nullptr, &s.record); }, KS_ERROR_BAD_HANDLE,
         "KSShowYUV420Image"},
        {"KSShowYUV420Image, null record", [](Scene &s) { KSShowYUV420Image(s.view, nullptr); },
         KS_ERROR_INVALID_ARGUMENT, "no picture record"},
        {"KSShowYUV420Image, a null plane",
         [](Scene &s) {
             YUV_IMAGE r = s.record;
             r.u = nullptr;
             KSShowYUV420Image(s.view, &r);
         },
         KS_ERROR_INVALID_ARGUMENT, "its U plane is null"},
        {"KSShowYUV420Image, beyond the texture limit",
         [](Scene &s) {
             // The planes still belong to a picture 64 wide, so the refusal has to come before any
             // row is read at the new width.
             YUV_IMAGE r = s.record;
             r.width = 100000;
             KSShowYUV420Image(s.view, &r);
         },
         KS_ERROR_TOO_LARGE, "GL texture limit"},
        {"KSShowRGB32Image", [](Scene &s) { KSShowRGB32Image(s.view, 1, 1, nullptr); }, KS_ERROR_UNSUPPORTED, "RGB32"},
        {"KSShowRGB24Image, a string", [](Scene &s) { KSShowRGB24Image(s.string, 1, 1, 3, nullptr); },
         KS_ERROR_BAD_HANDLE, "KSShowRGB24Image"},
        // placement and settings
        {"KSSetDisplayResizeMode, 7", [](Scene &s) { KSSetDisplayResizeMode(s.view, 7); }, KS_ERROR_INVALID_ARGUMENT,
         "7 is not a KS_RESIZE_MODE_*"},
        {"KSSetDisplayResizeMode, null", [](Scene &) { KSSetDisplayResizeMode(nullptr, 1); }, KS_ERROR_BAD_HANDLE,
         "KSSetDisplayResizeMode"},
        {"KSSetDisplayScale, a string", [](Scene &s) { KSSetDisplayScale(s.string, 16, 9); }, KS_ERROR_BAD_HANDLE,
         "KSSetDisplayScale"},
        {"KSSetDefaultAspectRatio, null", [](Scene &) { KSSetDefaultAspectRatio(nullptr, 4, 3); }, KS_ERROR_BAD_HANDLE,
         "KSSetDefaultAspectRatio"},
        {"KSSetGeometricScaleFactor, released", [](Scene &s) { KSSetGeometricScaleFactor(s.released, 1); },
         KS_ERROR_BAD_HANDLE, "KSSetGeometricScaleFactor"},
        {"KSGetImageDisplayRegion, null record", [](Scene &s) { KSGetImageDisplayRegion(s.view, nullptr); },
         KS_ERROR_INVALID_ARGUMENT, "KSGetImageDisplayRegion"},
        {"KSGetImageDisplayRegion, null view",
         [](Scene &) {
             // A usable record, so that the null view is the only thing wrong; the row before has
             // it the other way round.
             tagRECT r;
             KSGetImageDisplayRegion(nullptr, &r);
         },
         KS_ERROR_BAD_HANDLE, "KSGetImageDisplayRegion"},
        {"KSSetColorDescription, 9", [](Scene &s) { KSSetColorDescription(s.view, 9, 0); }, KS_ERROR_INVALID_ARGUMENT,
         "KSSetColorDescription"},
        // OSD and callback
        {"KSSetOSDMessage, a text over 64 KiB",
         [](Scene &s) {
             // A live string of 70000 bytes, above 64 KiB = 65536, so its length is refused and
             // not its handle. The release runs before the slot is read, so this row also depends
             // on successful calls leaving the error in place.
             KitObjectRef t = KitStringCreate(std::string(70000, 'x').c_str());
             KSSetOSDMessage(s.view, t, 0);
             KitRelease(t);
         },
         KS_ERROR_TOO_LARGE, "longer than"},
        {"KSSetOSDMessage, a released message", [](Scene &s) { KSSetOSDMessage(s.view, s.released, 0); },
         KS_ERROR_BAD_HANDLE, "KSSetOSDMessage"},
        {"KSSetGetFrameCallback, null", [](Scene &) { KSSetGetFrameCallback(nullptr, nullptr, nullptr); },
         KS_ERROR_BAD_HANDLE, "KSSetGetFrameCallback"},
        // media frames and capture
        {"CaptureMediaFrameToFile, null frame",
         [](Scene &s) { CaptureMediaFrameToFile(nullptr, 1, 1, wide(s.dir / "a.bmp").c_str()); },
         KS_ERROR_INVALID_ARGUMENT, "no frame"},
        {"CaptureMediaFrameToFile, null path", [](Scene &s) { CaptureMediaFrameToFile(s.frame, 1, 1, nullptr); },
         KS_ERROR_INVALID_ARGUMENT, "no path"},
        {"CaptureMediaFrameToFile, a crop out of range",
         [](Scene &s) { CaptureMediaFrameToFile(s.frame, 65, 36, wide(s.dir / "a.bmp").c_str()); },
         KS_ERROR_INVALID_ARGUMENT, "a crop of 65 x 36 is outside the picture of 64 x 36"},
        {"CaptureMediaFrameToFile, a zero crop",
         [](Scene &s) { CaptureMediaFrameToFile(s.frame, 0, 10, wide(s.dir / "a.bmp").c_str()); },
         KS_ERROR_INVALID_ARGUMENT, "a crop of 0 x 10"},
        {"CaptureMediaFrameToFile, a missing folder",
         [](Scene &s) { CaptureMediaFrameToFile(s.frame, 64, 36, wide(s.dir / "missing" / "a.bmp").c_str()); },
         KS_ERROR_IO, "does not exist"},
        {"CaptureMediaFrameToFile, a folder as the file",
         [](Scene &s) { CaptureMediaFrameToFile(s.frame, 64, 36, wide(s.dir).c_str()); }, KS_ERROR_IO,
         "could not be written"},
        {"CaptureMediaFrameToFile, not a YUV frame",
         [](Scene &s) {
             // The kind is changed in a struct copy that is not passed to ReleaseYV12Frame; the
             // scene releases its own frame, whose kind stays as created. The 1 x 1 crop is within
             // range, which leaves the kind as the reason.
             MEDIA_FRAME f = *s.frame;
             f.content.video.kind = 3;
             CaptureMediaFrameToFile(&f, 1, 1, wide(s.dir / "a.bmp").c_str());
         },
         KS_ERROR_UNSUPPORTED, "kind 3"},
        {"CreateYV12Frame, 0 x 10", [](Scene &) { CreateYV12Frame(0, 10, 0, 0); }, KS_ERROR_INVALID_ARGUMENT,
         "CreateYV12Frame: 0 x 10"},
        {"CreateYV12Frame, beyond 2 GiB", [](Scene &) { CreateYV12Frame(60000, 60000, 1, 0); }, KS_ERROR_TOO_LARGE,
         "over 2^31"},
        {"MediaFrame_2_YUVImage, null", [](Scene &) { MediaFrame_2_YUVImage(nullptr); }, KS_ERROR_INVALID_ARGUMENT,
         "MediaFrame_2_YUVImage"},
        // kit.h
        {"KitRetain, released", [](Scene &s) { KitRetain(s.released); }, KIT_ERROR_BAD_HANDLE, "KitRetain"},
        {"KitWindowCreate, 20000 x 100", [](Scene &) { KitWindowCreate(20000, 100, "too wide"); },
         KIT_ERROR_INVALID_ARGUMENT, "20000 x 100"},
        {"KitWindowCreate off the main thread", [](Scene &) { KitWindowCreate(10, 10, nullptr); },
         KIT_ERROR_WRONG_THREAD, "KitWindowCreate: not on the main thread", true},
        {"KitWindowContentView, null", [](Scene &) { KitWindowContentView(nullptr); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowContentView"},
        {"KitWindowContentView, a view", [](Scene &s) { KitWindowContentView(s.content); }, KIT_ERROR_BAD_HANDLE,
         "not a kit window"},
        {"KitWindowReadPixels, null buffer", [](Scene &s) { KitWindowReadPixels(s.window, nullptr, 640); },
         KIT_ERROR_INVALID_ARGUMENT, "KitWindowReadPixels"},
        {"KitViewSetFrame, a string", [](Scene &s) { KitViewSetFrame(s.string, 0, 0, 1, 1); }, KIT_ERROR_BAD_HANDLE,
         "KitViewSetFrame"},
        {"KitViewGetFrame, null array", [](Scene &s) { KitViewGetFrame(s.content, nullptr); },
         KIT_ERROR_INVALID_ARGUMENT, "KitViewGetFrame"},
        {"KitViewSuperview off the main thread", [](Scene &s) { KitViewSuperview(s.content); }, KIT_ERROR_WRONG_THREAD,
         "KitViewSuperview", true},
        {"KitViewSubviewCount, null", [](Scene &) { KitViewSubviewCount(nullptr); }, KIT_ERROR_BAD_HANDLE,
         "KitViewSubviewCount"},
        {"KitViewSubviewAt, index 5", [](Scene &s) { KitViewSubviewAt(s.content, 5); }, KIT_ERROR_INVALID_ARGUMENT,
         "index 5"},
        {"KitViewRemoveFromSuperview, a window", [](Scene &s) { KitViewRemoveFromSuperview(s.window); },
         KIT_ERROR_BAD_HANDLE, "KitViewRemoveFromSuperview"},
        {"KitViewRightMouseDown off the main thread", [](Scene &s) { KitViewRightMouseDown(s.content, 1, 1); },
         KIT_ERROR_WRONG_THREAD, "KitViewRightMouseDown", true},
        {"KitViewReadPixels, a small stride",
         [](Scene &s) {
             // The buffer is large enough for all 160 x 90 pixels, so only the stride is at fault:
             // a row needs 160 * 4 = 640 bytes and 100 are offered.
             std::vector<unsigned char> px(160 * 90 * 4);
             KitViewReadPixels(s.content, px.data(), 100);
         },
         KIT_ERROR_INVALID_ARGUMENT, "a stride of 100"},
        {"KitRunLoopRunFor off the main thread", [](Scene &) { KitRunLoopRunFor(0); }, KIT_ERROR_WRONG_THREAD,
         "KitRunLoopRunFor", true},
        {"KitLogSetStderrLevel, 9", [](Scene &) { KitLogSetStderrLevel(9); }, KIT_ERROR_INVALID_ARGUMENT, "9 is not"},
        {"KitWindowSetEventHandler, a view", [](Scene &s) { KitWindowSetEventHandler(s.content, nullptr, nullptr); },
         KIT_ERROR_BAD_HANDLE, "KitWindowSetEventHandler"},
        {"KitWindowCreateForNative, 0", [](Scene &) { KitWindowCreateForNative(0); }, KIT_ERROR_INVALID_ARGUMENT,
         "no native window"},
        {"KitWindowNativeHandle, null", [](Scene &) { KitWindowNativeHandle(nullptr); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowNativeHandle"},
        {"KitViewNativeHandle, a window", [](Scene &s) { KitViewNativeHandle(s.window); }, KIT_ERROR_BAD_HANDLE,
         "KitViewNativeHandle"},
        {"KitRunLoopGetDescriptor off the main thread", [](Scene &) { KitRunLoopGetDescriptor(); },
         KIT_ERROR_WRONG_THREAD, "KitRunLoopGetDescriptor", true},
        {"KitRunLoopDispatch off the main thread", [](Scene &) { KitRunLoopDispatch(); }, KIT_ERROR_WRONG_THREAD,
         "KitRunLoopDispatch", true},
        {"KitRunLoopTimeout off the main thread", [](Scene &) { KitRunLoopTimeout(); }, KIT_ERROR_WRONG_THREAD,
         "KitRunLoopTimeout", true},
        {"KitInitWithWaylandDisplay, null", [](Scene &) { KitInitWithWaylandDisplay(nullptr); }, KIT_ERROR_UNSUPPORTED,
         "KitInitWithWaylandDisplay"},
        {"KitWaylandDisplay, not on Wayland", [](Scene &) { KitWaylandDisplay(); }, KIT_ERROR_UNSUPPORTED,
         "KitWaylandDisplay"},
        {"KitWindowCreateForWaylandSurface, null",
         [](Scene &) { KitWindowCreateForWaylandSurface(nullptr, nullptr, 1, 1); }, KIT_ERROR_INVALID_ARGUMENT,
         "no wl_display"},
        {"KitWindowSetHostSize, null", [](Scene &) { KitWindowSetHostSize(nullptr, 1, 1); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowSetHostSize"},
        {"KitScreenGetWorkArea, null", [](Scene &) { KitScreenGetWorkArea(nullptr); }, KIT_ERROR_INVALID_ARGUMENT,
         "KitScreenGetWorkArea"},
        {"KitWindowSetFullScreen, a view", [](Scene &s) { KitWindowSetFullScreen(s.content, 1); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowSetFullScreen"},
        {"KitWindowIsFullScreen, null", [](Scene &) { KitWindowIsFullScreen(nullptr); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowIsFullScreen"},
        {"KitWindowGetWorkArea, headless",
         [](Scene &s) {
             // The array is valid, so the refusal must come from the headless window having no
             // work area to give. The row holds only while the tests run without a display
             // backend.
             double a[4];
             KitWindowGetWorkArea(s.window, a);
         },
         KIT_ERROR_UNSUPPORTED, "KitWindowGetWorkArea"},
        {"KitWindowGetScale, a view", [](Scene &s) { KitWindowGetScale(s.content); }, KIT_ERROR_BAD_HANDLE,
         "KitWindowGetScale"},
        {"KitViewGetPixelSize, null array", [](Scene &s) { KitViewGetPixelSize(s.content, nullptr); },
         KIT_ERROR_INVALID_ARGUMENT, "KitViewGetPixelSize"},
        {"KitViewReadDevicePixels, a small stride",
         [](Scene &s) {
             std::vector<unsigned char> px(160 * 90 * 4);
             KitViewReadDevicePixels(s.content, px.data(), 100);
         },
         KIT_ERROR_INVALID_ARGUMENT, "a stride of 100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Error e;
        if (c.offMain) {
            // Clearing, calling and reading all happen inside the new thread, because its slot
            // cannot be seen from here. Joining at once makes e ready for the checks below and
            // keeps the scene from being used by two threads together.
            std::thread([&] {
                KSClearLastError();
                c.call(s);
                e = lastError();
            }).join();
        } else {
            KSClearLastError();
            c.call(s);
            e = lastError();
        }
        EXPECT_EQ(e.code, c.code) << e.text;
        EXPECT_NE(e.text.find(c.says), std::string::npos) << e.text;
        // Both headers read the one slot.
        if (!c.offMain) {
            // Left out for rows made on another thread: their slot went with the thread, and this
            // thread's slot still holds the result of an earlier row.
            char kitText[512];
            EXPECT_EQ(KitGetLastError(kitText, sizeof kitText), e.code);
            EXPECT_EQ(e.text, kitText);
        }
    }
    // The view still shows its picture: nothing above changed it.
    std::vector<unsigned char> px(160 * 90 * 4);
    ASSERT_EQ(KitViewReadPixels(static_cast<KitObjectRef>(s.view), px.data(), 160 * 4), 1);
    // The middle pixel of a 160 x 90 picture: row 45, column 80, so byte (45 * 160 + 80) * 4 =
    // 29120.
    const unsigned char *mid = px.data() + (45 * 160 + 80) * 4;
    // Sums the colour channels only. A black view is opaque, so its alpha of 255 would pass the
    // threshold without any picture.
    EXPECT_GT(mid[0] + mid[1] + mid[2], 60);
}

// Success leaves the slot as it was, reading does not clear it, and each thread has its own.
TEST(LastError, SuccessLeavesItAndEachThreadHasItsOwn) {
    Scene s;
    KSClearLastError();
    EXPECT_EQ(lastError().code, KS_OK);
    EXPECT_EQ(lastError().text, "");
    // The refused value 42 appears in the text, which lets the check below tell this error from
    // one that a later call might have set.
    KSSetDisplayResizeMode(s.view, 42);
    KSSetDisplayResizeMode(s.view, KS_RESIZE_MODE_STRETCH); // succeeds
    KSShowYUV420Image(s.view, &s.record);                   // succeeds
    Error e = lastError();
    EXPECT_EQ(e.code, KS_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(e.text.find("42"), std::string::npos);
    EXPECT_EQ(lastError().code, KS_ERROR_INVALID_ARGUMENT) << "reading cleared it";
    int32_t other = 1;
    // A null buffer of size 0 asks for the code alone. The new thread must find its slot empty
    // while this thread's still holds the error about 42.
    std::thread([&] { other = KSGetLastError(nullptr, 0); }).join();
    EXPECT_EQ(other, KS_OK);
    // Cleared through one header and read through the other, which works because both use the same
    // slot.
    KitClearLastError();
    EXPECT_EQ(KSGetLastError(nullptr, 0), KS_OK);
}

// A text cut to a small buffer stays whole characters, zero-terminated.
TEST(LastError, ATextCutShortEndsOnACharacterBoundary) {
    Scene s;
    KSClearLastError();
    KSShowRGB32Image(s.view, 1, 1, nullptr);
    char full[512];
    ASSERT_EQ(KSGetLastError(full, sizeof full), KS_ERROR_UNSUPPORTED);
    // A size counts the terminator: 1 leaves room for an empty text, 5 for four characters and 17
    // for sixteen. The full message must have at least sixteen characters for the last case to be
    // a real cut.
    for (size_t size : {size_t(1), size_t(5), size_t(17)}) {
        char cut[32];
        std::memset(cut, 'x', sizeof cut);
        KSGetLastError(cut, size);
        // Exactly size - 1 bytes are expected, which holds where the cut falls between single-byte
        // characters; stepping back from the middle of a longer character would give fewer. A
        // terminator written too late would let the x fill be counted.
        EXPECT_EQ(std::strlen(cut), size - 1);
        EXPECT_EQ(std::string(full).compare(0, size - 1, cut), 0);
    }
}

// The refusal warnings are rate-limited per view and reason: a second reason right after the
// first is logged at once, the same reason again is not; each sets the last error anyway.
TEST(LastError, RefusalWarningsAreRateLimitedPerReason) {
    Scene s;
    // Drops whatever building the scene logged, so the counts below cover only the four calls.
    s.log.clear();
    YUV_IMAGE nullPlane = s.record;
    nullPlane.y = nullptr;
    YUV_IMAGE wide = s.record;
    wide.width = 100000;
    // The two reasons alternate on purpose. A limiter for the whole view would log only the first
    // call, and one that remembered just the latest reason would log all four; one per reason
    // gives one line each.
    KSShowYUV420Image(s.view, &nullPlane);
    KSShowYUV420Image(s.view, &wide);
    KSShowYUV420Image(s.view, &nullPlane);
    // Cleared before the fourth call, whose warning is expected to be held back. The code read
    // next can then only come from that call, which shows that the error is set even when nothing
    // is logged.
    KSClearLastError();
    KSShowYUV420Image(s.view, &wide);
    EXPECT_EQ(lastError().code, KS_ERROR_TOO_LARGE);
    int nullLines = 0, wideLines = 0;
    for (const std::string &l : s.log.lines()) {
        if (l.find("its Y plane is null") != std::string::npos) ++nullLines;
        if (l.find("a picture of 100000 x 36 is refused") != std::string::npos) ++wideLines;
    }
    EXPECT_EQ(nullLines, 1);
    EXPECT_EQ(wideLines, 1);
}

// A null that kit.h returns for a failure comes with a log line.
TEST(LastError, EveryNullKitReturnsForAFailureIsLogged) {
    Scene s;
    const struct {
        const char *what;
        // A common return type lets one loop check every call against null; KitWaylandDisplay
        // needs a cast to fit it.
        std::function<KitObjectRef()> call;
        const char *says;
    } cases[] = {
        {"KitWindowCreate(20000, 100)", [] { return KitWindowCreate(20000, 100, nullptr); },
         "KitWindowCreate: 20000 x 100"},
        {"KitWindowCreate(0, 0)", [] { return KitWindowCreate(0, 0, nullptr); }, "KitWindowCreate: 0 x 0"},
        {"KitWindowContentView(null)", [] { return KitWindowContentView(nullptr); }, "KitWindowContentView: no window"},
        {"KitViewSuperview(null)", [] { return KitViewSuperview(nullptr); }, "KitViewSuperview: no view"},
        {"KitViewSubviewAt(-1)", [&] { return KitViewSubviewAt(s.content, -1); }, "KitViewSubviewAt: index -1"},
        {"KitWindowCreateForNative(0)", [] { return KitWindowCreateForNative(0); }, "KitWindowCreateForNative"},
        {"KitWaylandDisplay()", [] { return static_cast<KitObjectRef>(KitWaylandDisplay()); }, "KitWaylandDisplay"},
        {"KitWindowCreateForWaylandSurface(null)",
         [] { return KitWindowCreateForWaylandSurface(nullptr, nullptr, 10, 10); }, "KitWindowCreateForWaylandSurface"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each row, so that a matching line must come from this call and not from the
        // row before.
        s.log.clear();
        EXPECT_EQ(c.call(), nullptr);
        // The failure message shows the latest line captured. The check for an empty list comes
        // first because back() on an empty vector is undefined.
        EXPECT_TRUE(s.log.contains(c.says)) << (s.log.lines().empty() ? "(no line)" : s.log.lines().back());
    }
}

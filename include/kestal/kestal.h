/* Kestal: planar YUV 4:2:0 video display views, their records and frame capture. */
#ifndef KESTAL_KESTAL_H
#define KESTAL_KESTAL_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KESTAL_BUILDING)
#define KESTAL_API __attribute__((visibility("default")))
#else
#define KESTAL_API
#endif

/* A view handle, a parent view and an OSD message are kit objects passed as opaque pointers. */
typedef void *KSHANDLE;

/* Planar YUV picture as the library passes it around (56 bytes). */
typedef struct PlayYUVImage {
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    uint8_t *a; /* alpha plane of the Y plane's size, or null; carried along, never drawn */
    int32_t width;
    int32_t height;
    int32_t y_pitch;
    int32_t u_pitch;
    int32_t v_pitch;
    int32_t reserved_;
} PlayYUVImage;

/* The host's YUV picture record (64 bytes): what KSShowYUV420Image takes. */
typedef struct YUV_IMAGE {
    int32_t format;  /* picture format code; CreateYV12Frame writes 2; not read */
    int32_t pad0_;
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    uint8_t *a;
    int32_t width;
    int32_t height;
    int32_t y_pitch;
    int32_t u_pitch;
    int32_t v_pitch;
    int32_t reserved; /* not read */
} YUV_IMAGE;

/* The 40-byte bitmap information header of the BMP format. */
typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} tagBITMAPINFOHEADER;

/* Video image inside a media frame (80 bytes); kind 1 means a YUV picture record follows. */
typedef struct VideoImage {
    int32_t kind;
    int32_t pad0_;
    union {
        YUV_IMAGE yuv;
        struct {
            tagBITMAPINFOHEADER header;
            uint8_t *bits;
        } bitmap;
        struct {
            void *data;
            int32_t value0;
            int32_t value1;
        } other;
    } image;
    int32_t reserved;
    int32_t pad1_;
} VideoImage;

typedef struct AudioFrame {
    int32_t value0;
    int32_t value1;
    int32_t value2;
    int32_t pad0_;
    void *data;
    int32_t value3;
    int32_t value4;
} AudioFrame;

typedef struct SubPicFrame {
    int32_t kind;
    int32_t pad0_;
    void *plane[4];
    int32_t values[11];
    int32_t pad1_;
    int64_t value64;
    int32_t value;
    int32_t pad2_;
} SubPicFrame;

/* The host's media frame (136 bytes). */
typedef struct MEDIA_FRAME {
    int32_t type;    /* CreateYV12Frame writes 2; not read */
    int32_t subtype; /* CreateYV12Frame writes 1; not read */
    union {
        VideoImage video;
        AudioFrame audio;
        SubPicFrame subpic;
    } content;
    int64_t time0;  /* CreateYV12Frame writes -1; not read */
    int64_t time1;  /* CreateYV12Frame writes -1; not read */
    int32_t flags;  /* CreateYV12Frame writes 0; not read */
    int32_t pad0_;
} MEDIA_FRAME;

/* Frame of a new view in its parent's coordinates (points). */
typedef struct FRAME_RECT {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} FRAME_RECT;

/* Where the picture is drawn, in whole points: left/right from the view's left edge,
   top/bottom from its lower edge (top <= bottom). */
typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} tagRECT;

/* Frame-pull callback: kept by a view, never called. */
typedef YUV_IMAGE *(*GetFrameCallback)(void *userObj);

KESTAL_API KSHANDLE KSCreateKestal(void *parent, const FRAME_RECT *frame);
KESTAL_API void KSDestroyKestal(KSHANDLE view);
KESTAL_API KSHANDLE KSGetHwnd(KSHANDLE view);
KESTAL_API void KSUpdate(KSHANDLE view);
KESTAL_API void KSShowYUV420Image(KSHANDLE view, const YUV_IMAGE *image);
KESTAL_API void KSShowRGB32Image(KSHANDLE view, int32_t width, int32_t height, const void *data);
KESTAL_API void KSShowRGB24Image(KSHANDLE view, int32_t width, int32_t height, int32_t pitch,
                                 const void *data);
KESTAL_API void KSSetDisplayResizeMode(KSHANDLE view, int32_t mode);
KESTAL_API void KSSetDisplayScale(KSHANDLE view, int32_t width, int32_t height);
KESTAL_API void KSSetDefaultAspectRatio(KSHANDLE view, float widthRatio, float heightRatio);
KESTAL_API void KSSetGeometricScaleFactor(KSHANDLE view, float factor);
KESTAL_API void KSGetImageDisplayRegion(KSHANDLE view, tagRECT *region);
KESTAL_API void KSSetOSDMessage(KSHANDLE view, void *message, int needsDisplay);
KESTAL_API void KSSetGetFrameCallback(KSHANDLE view, GetFrameCallback callback, void *userObj);

/* Colour matrices of KSSetColorDescription. */
enum {
    KS_COLOR_MATRIX_AUTO = 0,   /* by the picture's height: BT.601 up to 576 lines, BT.709 above */
    KS_COLOR_MATRIX_BT601 = 1,  /* ITU-R BT.601: Kr 0.299, Kb 0.114 */
    KS_COLOR_MATRIX_BT709 = 2,  /* ITU-R BT.709: Kr 0.2126, Kb 0.0722 */
    KS_COLOR_MATRIX_BT2020 = 3  /* ITU-R BT.2020, non-constant luminance: Kr 0.2627, Kb 0.0593 */
};
/* Sample ranges of KSSetColorDescription. */
enum {
    KS_COLOR_RANGE_LIMITED = 0, /* Y 16..235 and Cb, Cr 16..240 for black..white, -0.5..0.5 */
    KS_COLOR_RANGE_FULL = 1     /* Y 0..255, Cb and Cr (C - 128) / 255: JPEG's YCbCr (yuvj) */
};

/* Says which colour matrix (KS_COLOR_MATRIX_*) and which sample range (KS_COLOR_RANGE_*) the
   view's pictures are in. A view starts with KS_COLOR_MATRIX_AUTO and KS_COLOR_RANGE_LIMITED,
   which give exactly the colours of a view that was never told. The description stays until
   changed, whatever the pictures' sizes. Any thread; it takes effect from the next picture
   pushed or the next redraw (KSUpdate); nothing is redrawn by this call. A matrix or range
   that is not one of the values above, or a null handle, is ignored: the call changes
   nothing. Frame capture (CaptureMediaFrameToFile) is not affected. Returns nothing. */
KESTAL_API void KSSetColorDescription(KSHANDLE view, int32_t matrix, int32_t range);

/* Saves the frame's picture (width x height from its top-left corner) as a 24-bit BMP file,
   in the colours the views show: the matrix of the frame's own height (BT.601 for 576 lines
   or less, BT.709 above), chroma interpolated between its sample centres.
   path: zero-terminated string of 4-byte wide characters (UTF-8 on the file system). The file
   appears whole or not at all: an existing file there is replaced only by a complete one and
   keeps its permission bits (and owner, where the process may keep it); a new file gets 0666
   less the umask. Once 1 is returned the file and its name are on the disk (fsync of the file
   and its folder). A process killed during the call leaves the old file or the new one and
   no partial file (at worst a finished one under a hidden name beside it, which the next
   capture to that path takes away). Any thread. Returns 1 when saved; 0 (nothing logged, any
   existing file left as it was) for a null frame or path, a width or height below 1, a size
   beyond the frame's picture or a bitmap over 2 GiB, a frame that holds no YUV picture, and a
   failed write; 0 with a warning line when memory runs out on the way. */
KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width,
                                           int32_t height, const wchar_t *path);

KESTAL_API MEDIA_FRAME *CreateYV12Frame(int32_t width, int32_t height, int32_t withAlpha,
                                        int32_t fill);
KESTAL_API void ReleaseYV12Frame(MEDIA_FRAME *frame);
KESTAL_API YUV_IMAGE *MediaFrame_2_YUVImage(const MEDIA_FRAME *frame);

#ifdef __cplusplus
}
#endif

#endif

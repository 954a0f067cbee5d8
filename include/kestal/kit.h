/* kit: the host's side of Kestal's platform layer. */
#ifndef KESTAL_KIT_H
#define KESTAL_KIT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KESTAL_BUILDING)
#define KIT_API __attribute__((visibility("default")))
#else
#define KIT_API
#endif

typedef struct KitObject *KitObjectRef;
enum { KIT_BACKEND_AUTO = 0, KIT_BACKEND_HEADLESS = 1, KIT_BACKEND_X11 = 2 };

/* 1 on success; the calling thread becomes the main thread; AUTO is X11 when a display can be
   opened, else headless; a later call changes nothing and returns 1. */
KIT_API int KitInit(int backend);
KIT_API void KitRetain(KitObjectRef object);
KIT_API void KitRelease(KitObjectRef object); /* null is ignored */
KIT_API KitObjectRef KitStringCreate(const char *utf8); /* caller holds one reference */
KIT_API KitObjectRef KitObjectCreate(void); /* a plain object: no view, no string */

KIT_API KitObjectRef KitWindowCreate(int width, int height, const char *title); /* main thread */
KIT_API KitObjectRef KitWindowContentView(KitObjectRef window);                /* not retained */
KIT_API int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride); /* 1 on success */

KIT_API void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height);
KIT_API void KitViewGetFrame(KitObjectRef view, double frame[4]); /* x, y, width, height */
KIT_API KitObjectRef KitViewSuperview(KitObjectRef view);         /* not retained; null if none */
KIT_API int KitViewSubviewCount(KitObjectRef view);
KIT_API KitObjectRef KitViewSubviewAt(KitObjectRef view, int index); /* not retained */
KIT_API void KitViewRemoveFromSuperview(KitObjectRef view);
KIT_API void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY);
KIT_API int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride); /* 1 on success */

KIT_API void KitRunLoopRunFor(double seconds); /* main thread: queued calls, events, display passes */
KIT_API void KitLogSetHandler(void (*handler)(const char *line, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif

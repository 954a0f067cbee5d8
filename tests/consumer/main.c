/* SPDX-License-Identifier: MIT */
/* A host written in C against the installed headers: creates a frame, checks its record and
   the version. */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <stdio.h>

int main(void) {
    MEDIA_FRAME *f = CreateYV12Frame(64, 32, 0, 1);
    YUV_IMAGE *img = MediaFrame_2_YUVImage(f);
    int ok = f && img && img->width == 64 && img->y_pitch == 64 && img->y[0] == 16;
    /* The installed version header agrees with the library; no backend runs before KitInit. */
    ok = ok && KESTAL_VERSION_AT_LEAST(0, 0, 0) && KSGetVersion() == KESTAL_VERSION &&
         KitGetBackend() == KIT_BACKEND_AUTO;
    ReleaseYV12Frame(f);
    KSDestroyKestal(NULL);
    KitRelease(NULL);
    printf("%s\n", ok ? "consumer ok" : "consumer FAILED");
    return ok ? 0 : 1;
}

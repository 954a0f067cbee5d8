/* SPDX-License-Identifier: MIT */
// The exported view functions for a layer-backed view's handle (KSCreateLayerKestal). Each
// exported function of KestalInterface.cpp that applies to such a view first asks
// layerViewOf and, for one, hands over to the function of the same name here; the others
// refuse the handle with KS_ERROR_UNSUPPORTED.
#pragma once

#include <kestal/kestal.h>

namespace kestal {

class DisplayLayerView;

// The layer-backed view a handle names, or null (a null handle, a pointer that is no live kit
// object, a kit object of another kind). Sets no error and writes no log line.
DisplayLayerView *layerViewOf(KSHANDLE handle);

namespace layercalls {

void destroy(DisplayLayerView &view);
void update(DisplayLayerView &view);
void showYUV420Image(DisplayLayerView &view, const YUV_IMAGE *image);
int32_t showPicture(DisplayLayerView &view, const KS_PICTURE *picture);
void setDisplayResizeMode(DisplayLayerView &view, int32_t mode);
void setDisplayScale(DisplayLayerView &view, int32_t width, int32_t height);
void setDefaultAspectRatio(DisplayLayerView &view, float widthRatio, float heightRatio);
void setGeometricScaleFactor(DisplayLayerView &view, float factor);
tagRECT imageDisplayRegion(const DisplayLayerView &view);
void setColorDescription(DisplayLayerView &view, int32_t matrix, int32_t range);
int32_t setChromaLocation(DisplayLayerView &view, int32_t location);
// A call that a layer-backed view does not take: sets the last error and returns
// KS_ERROR_UNSUPPORTED.
int32_t unsupported(const char *caller);

} // namespace layercalls
} // namespace kestal

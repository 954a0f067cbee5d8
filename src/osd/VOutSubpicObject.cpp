// SPDX-License-Identifier: MIT
#include "VOutSubpicObject.h"

#include "LibraryLocks.h"
#include "kit/NamedLock.h"
#include "yuv/GLCheck.h"
#include "yuv/PlaneTextures.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace kestal {
namespace {

// drawBitmap calls clear() while holding this lock and clear takes it again, so it has to be one
// its own thread can enter twice.
const kit::NamedLock &kLock = kSubpicObjectLock;

// Rounds a non-negative v up to a multiple of a: 1278 with 4 gives 1281 / 4 = 320, times 4 = 1280.
long roundUp(long v, long a) { return (v + a - 1) / a * a; }

} // namespace

// A null bitmap goes straight to drawing the texture already held. A bitmap that is turned down
// returns before the draw, so not even the old texture is drawn.
void VOutSubpicObject::drawBitmap(kit::BitmapImageRep *bitmap, kit::Rect region) {
    kit::NamedLockGuard g(kLock);
    if (bitmap) {
        const kit::Size size = bitmap->size();
        // No texture can hold it: checked before any texture call, the texture left as it is.
        KESTAL_GL_CHECK_ENTRY("VOutSubpicObject::drawBitmap");
        if (_maxTextureSize == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &_maxTextureSize);
        // Written as a negated conjunction so that a NaN size, which fails every comparison, is
        // turned down too.
        if (!(size.width >= 1 && size.height >= 1 && size.width <= _maxTextureSize && size.height <= _maxTextureSize))
            return;
        // Dropping a texture of another size keeps the glTexSubImage2D path below within storage
        // of exactly the bitmap's size. The layout is checked after this, so a bitmap of a new
        // size with an unaccepted layout leaves no texture.
        if (size.width != double(_texWidth) || size.height != double(_texHeight)) clear();

        GLenum format;
        int bytesPerPixel;
        if (bitmap->hasAlpha()) {
            if (bitmap->bitsPerPixel() != 32) return;
            format = GL_RGBA;
            bytesPerPixel = 4;
        } else {
            if (bitmap->bitsPerPixel() != 24) return;
            format = GL_RGB;
            bytesPerPixel = 3;
        }
        // Only interleaved 8-bit red, green, blue (and alpha) samples are what GL is told.
        if (bitmap->bitsPerSample() != 8 || bitmap->isPlanar() || bitmap->samplesPerPixel() != bytesPerPixel ||
            !bitmap->bitmapData())
            return;
        const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);

        // Rows are read straight from the bitmap: the row length in pixels, and an unpack
        // alignment that makes GL step exactly one row of bytes. A stride no alignment can
        // express is packed tight first.
        const long bytesPerRow = bitmap->bytesPerRow();
        GLint rowLength = GLint(bytesPerRow / bytesPerPixel);
        GLint alignment = 0;
        // For example, RGB rows of 426 pixels padded to 1280 bytes: 1280 / 3 gives 426 pixels, or
        // 1278 bytes, which alignment 8 rounds up to 1280, a match.
        for (GLint a : {8, 4, 2, 1}) {
            if (roundUp(long(rowLength) * bytesPerPixel, a) == bytesPerRow) {
                alignment = a;
                break;
            }
        }
        const unsigned char *pixels = bitmap->bitmapData();
        // Declared at this level so the packed rows are still alive when GL reads them in the
        // upload.
        std::vector<unsigned char> packed;
        // RGBA rows of 402 bytes end here: 402 / 4 gives 100 pixels, or 400 bytes, and no
        // alignment turns 400 into 402.
        if (alignment == 0) {
            const size_t rowBytes = size_t(width) * bytesPerPixel;
            packed.resize(rowBytes * size_t(height));
            for (int y = 0; y < height; ++y)
                std::memcpy(&packed[size_t(y) * rowBytes], pixels + size_t(y) * size_t(bytesPerRow), rowBytes);
            pixels = packed.data();
            rowLength = width;
            alignment = 1;
        }
        GLint previousAlignment = 4;
        // The unpack alignment belongs to the context and affects other uploads, so it is read
        // here and put back afterwards.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);

        glActiveTextureARB(GL_TEXTURE0_ARB);
        glEnable(GL_TEXTURE_2D);
        if (_texture == 0) {
            glGenTextures(1, &_texture);
            glBindTexture(GL_TEXTURE_2D, _texture);
            setTextureParameters(GL_TEXTURE_2D);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
            // Recorded only when storage is allocated; the next call compares its bitmap with this
            // size.
            _texWidth = width;
            _texHeight = height;
        } else {
            glBindTexture(GL_TEXTURE_2D, _texture);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        KESTAL_GL_CHECK("VOutSubpicObject::drawBitmap: upload");
    }
    draw(region);
}

void VOutSubpicObject::draw(kit::Rect region) {
    if (_texture == 0) return;
    // Maps fractions of the viewport to clip coordinates from -1 to 1: x = 0.25 with width 0.5
    // gives left = -0.5 and right = 0.5.
    const float left = float(2 * region.x() - 1), right = float(2 * (region.x() + region.width()) - 1);
    const float bottom = float(2 * region.y() - 1), top = float(2 * (region.y() + region.height()) - 1);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(bottom) || !std::isfinite(top)) return;

    KESTAL_GL_CHECK_ENTRY("VOutSubpicObject::draw");
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // This blend multiplies the colour by alpha itself, so the bitmap's colours must not be
    // premultiplied; VOutTextRender divides the alpha out of its styled bitmaps for that reason.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, _texture);
    // Under GL's default texture environment the current colour multiplies the texture, so white
    // leaves it unchanged.
    glColor4f(1, 1, 1, 1);
    // The bitmap's first row (texture t = 0) along the top edge.
    glBegin(GL_POLYGON);
    glTexCoord2f(0, 0);
    glVertex2f(left, top);
    glTexCoord2f(1, 0);
    glVertex2f(right, top);
    glTexCoord2f(1, 1);
    glVertex2f(right, bottom);
    glTexCoord2f(0, 1);
    glVertex2f(left, bottom);
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    KESTAL_GL_CHECK("VOutSubpicObject::draw");
}

void VOutSubpicObject::clear() {
    kit::NamedLockGuard g(kLock);
    if (_texture != 0) {
        KESTAL_GL_CHECK_ENTRY("VOutSubpicObject::clear");
        glDeleteTextures(1, &_texture);
        // Zero marks that there is no texture: draw then does nothing and the next upload
        // allocates one.
        _texture = 0;
        KESTAL_GL_CHECK("VOutSubpicObject::clear");
    }
    _texWidth = 0;
    _texHeight = 0;
}

GLuint VOutSubpicObject::texture() const {
    // Waits for an upload in progress, since drawBitmap holds the same lock throughout.
    kit::NamedLockGuard g(kLock);
    return _texture;
}

int32_t VOutSubpicObject::texWidth() const {
    kit::NamedLockGuard g(kLock);
    return _texWidth;
}

int32_t VOutSubpicObject::texHeight() const {
    kit::NamedLockGuard g(kLock);
    return _texHeight;
}

} // namespace kestal

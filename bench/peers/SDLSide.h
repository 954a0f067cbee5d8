/* SPDX-License-Identifier: MIT */
// (c) SDL2's OpenGL renderer, the peer side.
#pragma once

#include "Sides.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace peers {

// (c) SDL2 with its OpenGL renderer on the offscreen video driver (an EGL pbuffer of 1280 x
// 720), linear scaling: an IYUV streaming texture, SDL_UpdateYUVTexture, clear,
// SDL_RenderCopyF into the letterboxed rectangle, SDL_RenderPresent, the centre pixel.
class SDLSide : public Side {
public:
    ~SDLSide() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    const char *name() const override { return "SDL2 opengl renderer"; }
    // Returns a description of what it runs on, or an empty string when it cannot run.
    std::string create() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return {};
        // BT.601 up to 576 lines and BT.709 above, as Kestal chooses (SDL's default is BT.601
        // at every size); the cost is the same either way.
        SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
        window_ = SDL_CreateWindow("peers", 0, 0, kOutW, kOutH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return {};
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) return {};
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer_, &ow, &oh);
        // The renderer's context is current right after creation.
        const char *gl = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        std::string what = std::string("video driver ") + SDL_GetCurrentVideoDriver() + ", renderer " + info.name +
                           ", GL_RENDERER " + (gl ? gl : "?") + ", output " + std::to_string(ow) + "x" +
                           std::to_string(oh);
        if (std::strcmp(info.name, "opengl") != 0 || !gl || ow != kOutW || oh != kOutH) what.insert(0, "UNEXPECTED: ");
        end();
        return what;
    }
    bool prepare(int w, int h) override {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture_) return false;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
        const Region r = fitRegion(w, h);
        // SDL's rectangles are top-down.
        dst_ = SDL_FRect{float(r.x * kOutW), float((1 - r.y - r.h) * kOutH), float(r.w * kOutW), float(r.h * kOutH)};
        end();
        return true;
    }
    // SDL keeps its own note of the current context; the other sides switch contexts behind
    // its back, so it gives its context up at the end of each block and makes it current
    // itself at the next render call.
    void end() override { SDL_GL_MakeCurrent(window_, nullptr); }
    void frame(const Picture &p) override {
        SDL_UpdateYUVTexture(texture_, nullptr, p.y.data(), p.width, p.u.data(), p.cw, p.v.data(), p.cw);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopyF(renderer_, texture_, nullptr, &dst_);
        SDL_RenderPresent(renderer_);
        const SDL_Rect one{kProbeX, kOutH - 1 - kProbeY, 1, 1};
        SDL_RenderReadPixels(renderer_, &one, SDL_PIXELFORMAT_ABGR8888, probe_, 4);
    }

private:
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    SDL_FRect dst_{};
};

} // namespace peers

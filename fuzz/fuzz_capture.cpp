// SPDX-License-Identifier: MIT
// Frame capture with any frame size, capture size, image kind, picture content and
// wide-character file name, always inside one temporary folder (names never climb out of it).
// A capture that reports success has written a BMP of the asked size whose every pixel is
// within 2 levels of the exact colours (tests/capture_reference.h); one that should succeed
// does; nothing else is ever left in the folder.
#include "../tests/capture_reference.h"

#include <kestal/kestal.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string g_dir;
std::wstring g_wideDir;

[[noreturn]] void fail(const char *what, int fw, int fh, int w, int h, const std::string &name) {
    std::fprintf(stderr, "fuzz_capture: %s: frame %d x %d, capture %d x %d, name '%s'\n", what, fw, fh, w, h,
                 name.c_str());
    std::abort();
}

// UTF-8 of a Unicode scalar value, by the C library's own converter (independent of the
// library's); false for what is not one.
bool appendUtf8(std::string &out, wchar_t wc) {
    if (wc <= 0 || wc > 0x10FFFF) return false; // glibc still encodes the old 31-bit range
    char buf[MB_LEN_MAX];
    std::mbstate_t state{};
    const size_t n = std::wcrtomb(buf, wc, &state);
    if (n == size_t(-1)) return false;
    out.append(buf, n);
    return true;
}

wchar_t anyChar(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return wchar_t(in.ConsumeIntegralInRange<int>(0x80, 0x7FF));
    case 1: return wchar_t(in.ConsumeIntegralInRange<int>(0x800, 0xFFFF)); // surrogates too
    case 2: return wchar_t(in.ConsumeIntegralInRange<int>(0x10000, 0x10FFFF));
    case 3: return wchar_t(in.ConsumeIntegral<int32_t>()); // anything, beyond Unicode too
    case 4: return L"/. -_"[in.ConsumeIntegralInRange<int>(0, 4)];
    default: return wchar_t(in.ConsumeIntegralInRange<int>(0x21, 0x7E));
    }
}

int entries(const std::string &dir) {
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
        closedir(d);
    }
    return n;
}

void empty(const std::string &dir) { std::system(("rm -rf '" + dir + "'/* '" + dir + "'/.[!.]* 2>/dev/null").c_str()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::abort();
    char t[] = "/tmp/kestal-fuzz-capture-XXXXXX";
    if (!mkdtemp(t)) std::abort();
    g_dir = t;
    g_wideDir.assign(g_dir.begin(), g_dir.end());
    std::atexit([] {
        empty(g_dir);
        rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int fw = in.ConsumeIntegralInRange<int>(1, 300), fh = in.ConsumeIntegralInRange<int>(1, 300);
    const int w = in.ConsumeIntegralInRange<int>(-3, 320), h = in.ConsumeIntegralInRange<int>(-3, 320);
    const int kind = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<int>(-1, 3) : 1;

    // The name: its characters from the input, its folders made harmless ("." and ".."
    // components become "x"), so that nothing is written outside the temporary folder.
    std::wstring name;
    const int length = in.ConsumeIntegralInRange<int>(0, 40);
    for (int i = 0; i < length; ++i) name += anyChar(in);
    name = name.substr(0, name.find(L'\0')); // the library sees a zero-terminated string
    std::wstring safe, component;
    auto flush = [&] {
        safe += component == L"." || component == L".." ? L"x" : component;
        component.clear();
    };
    for (wchar_t c : name) {
        if (c == L'/') {
            flush();
            safe += c;
        } else {
            component += c;
        }
    }
    flush();
    std::string utf8;
    bool valid = !safe.empty() && safe.find(L'/') == std::wstring::npos && safe != L"x";
    for (wchar_t c : safe) valid = appendUtf8(utf8, c) && valid;
    valid = valid && utf8.size() <= 200;
    const std::wstring path = g_wideDir + L"/" + safe;

    MEDIA_FRAME *frame = CreateYV12Frame(fw, fh, in.ConsumeBool(), 1);
    if (!frame) std::abort();
    // The picture: black, one flat colour, or noise over the whole byte range.
    YUV_IMAGE *picture = MediaFrame_2_YUVImage(frame);
    const int content = in.ConsumeIntegralInRange<int>(0, 2);
    std::mt19937 random(in.ConsumeIntegral<uint32_t>());
    const uint8_t flat[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    if (content > 0) {
        const size_t cw = size_t(fw + 1) / 2, ch = size_t(fh + 1) / 2;
        uint8_t *planes[3] = {picture->y, picture->u, picture->v};
        const size_t bytes[3] = {size_t(fw) * fh, cw * ch, cw * ch};
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < bytes[p]; ++i) planes[p][i] = content == 1 ? flat[p] : uint8_t(random());
    }
    frame->content.video.kind = kind;
    const int saved = CaptureMediaFrameToFile(frame, w, h, path.c_str());
    const std::vector<double> exact = saved == 1 ? capref::referenceBGR(*picture, w, h) : std::vector<double>();
    ReleaseYV12Frame(frame);

    const bool shouldSave = valid && kind == 1 && w >= 1 && h >= 1 && w <= fw && h <= fh;
    if (saved != 0 && saved != 1) fail("a result other than 0 and 1", fw, fh, w, h, utf8);
    if (shouldSave && !saved) fail("a capture that should have been saved was not", fw, fh, w, h, utf8);
    if (saved && (kind != 1 || w < 1 || h < 1 || w > fw || h > fh))
        fail("a capture was saved that should not be", fw, fh, w, h, utf8);
    if (saved) {
        const std::string file = g_dir + "/" + utf8;
        FILE *f = std::fopen(file.c_str(), "rb");
        if (!f) fail("the saved file is not there", fw, fh, w, h, utf8);
        unsigned char hdr[54];
        const size_t got = std::fread(hdr, 1, sizeof hdr, f);
        std::fseek(f, 0, SEEK_END);
        const long fileSize = std::ftell(f);
        int32_t bw = 0, bh = 0;
        std::memcpy(&bw, hdr + 18, 4);
        std::memcpy(&bh, hdr + 22, 4);
        const long rowBytes = (long(w) * 3 + 3) & ~3L;
        if (got != sizeof hdr || hdr[0] != 'B' || hdr[1] != 'M' || bw != w || bh != h || fileSize < 54 + rowBytes * h) {
            std::fclose(f);
            fail("the saved file is not a BMP of the asked size", fw, fh, w, h, utf8);
        }
        // Rows bottom first, pixels blue, green, red.
        std::vector<uint8_t> pixels(size_t(rowBytes) * h);
        std::fseek(f, 54, SEEK_SET);
        const size_t read = std::fread(pixels.data(), 1, pixels.size(), f);
        std::fclose(f);
        if (read != pixels.size()) fail("the saved file's pixels are short", fw, fh, w, h, utf8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint8_t got = pixels[size_t(h - 1 - y) * rowBytes + size_t(x) * 3 + c];
                    if (std::fabs(got - exact[(size_t(y) * w + x) * 3 + c]) > 2)
                        fail("a pixel is more than 2 levels off the exact colours", fw, fh, w, h, utf8);
                }
        std::remove(file.c_str());
    }
    if (entries(g_dir) != 0) {
        empty(g_dir);
        fail("the capture left something in the folder", fw, fh, w, h, utf8);
    }
    return 0;
}

// SPDX-License-Identifier: MIT
// Shared-memory buffers of the Wayland backend (window backgrounds, layer-backed views' pictures):
// XRGB8888 (or ARGB8888) in a memfd, mapped into kit, released by the compositor when it is done with them.
#include "kit/wayland/WaylandBackend.h"

#include "kit/Log.h"
#include "kit/Extents.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kit {
namespace {

void release(void *data, wl_buffer *buffer) { static_cast<ShmBuffer *>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {release};

} // namespace

ShmBuffer::~ShmBuffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) ::munmap(data, size);
}

std::unique_ptr<ShmBuffer> WaylandBackend::makeBuffer(int width, int height, uint32_t format) {
    if (width < 1 || height < 1 || width > kMaxNativeViewSize || height > kMaxNativeViewSize) return nullptr;
    auto b = std::make_unique<ShmBuffer>();
    b->width = width;
    b->height = height;
    b->stride = width * 4;
    b->size = static_cast<size_t>(b->stride) * static_cast<size_t>(height);
    const int fd = ::memfd_create("kestal-shm", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(b->size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void *p = ::mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        log(LogLevel::Error, "kit: no shared memory for a %d x %d picture", width, height);
        return nullptr;
    }
    b->data = static_cast<unsigned char *>(p);
    wl_shm_pool *pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(b->size));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, b->stride, format);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(b->buffer, &kBufferListener, b.get());
    return b;
}

// A buffer of the pool of that size that the compositor does not hold, made when there is
// none; the pool keeps at most `keep` buffers (those of another size go first).
ShmBuffer *WaylandBackend::freeBuffer(std::vector<std::unique_ptr<ShmBuffer>> &pool, int width, int height,
                                      size_t keep) {
    for (auto &b : pool)
        if (!b->busy && b->width == width && b->height == height) return b.get();
    for (auto it = pool.begin(); it != pool.end() && pool.size() >= keep;) {
        if (!(*it)->busy) it = pool.erase(it);
        else ++it;
    }
    if (pool.size() >= keep) return nullptr; // all held: the compositor is not showing them yet
    auto b = makeBuffer(width, height);
    if (!b) return nullptr;
    pool.push_back(std::move(b));
    return pool.back().get();
}

} // namespace kit

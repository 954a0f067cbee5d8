/* SPDX-License-Identifier: MIT */
// Root object of kit: an atomic intrusive reference count and a virtual destructor. Every
// object is known to kit's registry of live objects from its construction to its destruction,
// so that a C handle can be checked before it is used.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

struct KitObject;

namespace kit {

class Object {
public:
    Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object();

    void retain() const { count_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    long retainCount() const { return count_.load(std::memory_order_relaxed); }

    template <class T> bool isKindOf() const { return dynamic_cast<const T *>(this) != nullptr; }

    // The C handle of an object is its Object address.
    KitObject *handle() { return reinterpret_cast<KitObject *>(this); }
    // The object a C handle names, or null when it names none: a null handle, or a pointer
    // that is not a live kit object (never made by kit, already destroyed, an X window id
    // passed by mistake). Only the pointer's value is looked up; what it points to is never
    // read. A non-null handle that names no object is reported in the log, as refused by
    // `caller` (a C function's name), unless caller is null.
    static Object *fromHandle(const void *h, const char *caller = nullptr);
    // Whether a pointer is a live kit object, without a log line.
    static bool isLive(const void *h);

private:
    mutable std::atomic<long> count_{1};
};

// Intrusive strong reference. A new object starts with one reference, which adopt() takes over.
template <class T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // clang-format off
    Ref(T *p) : p_(p) { if (p_) p_->retain(); }
    Ref(const Ref &o) : p_(o.p_) { if (p_) p_->retain(); }
    Ref(Ref &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U> Ref(const Ref<U> &o) : p_(o.get()) { if (p_) p_->retain(); }
    template <class U> Ref(Ref<U> &&o) noexcept : p_(o.detach()) {}
    ~Ref() { if (p_) p_->release(); }

    Ref &operator=(const Ref &o) { Ref(o).swap(*this); return *this; }
    Ref &operator=(Ref &&o) noexcept { Ref(std::move(o)).swap(*this); return *this; }
    Ref &operator=(std::nullptr_t) { Ref().swap(*this); return *this; }

    static Ref adopt(T *p) { Ref r; r.p_ = p; return r; }
    T *detach() { T *p = p_; p_ = nullptr; return p; }
    void swap(Ref &o) noexcept { std::swap(p_, o.p_); }
    // clang-format on

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const Ref &o) const { return p_ == o.p_; }
    bool operator==(const T *o) const { return p_ == o; }

private:
    T *p_ = nullptr;
};

template <class T, class... A> Ref<T> make(A &&...a) { return Ref<T>::adopt(new T(std::forward<A>(a)...)); }

template <class T> Ref<T> dynamicCast(Object *o) { return Ref<T>(dynamic_cast<T *>(o)); }

} // namespace kit

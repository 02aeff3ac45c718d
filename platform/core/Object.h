#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace sc::core {

// Root of every reference-counted platform object: property-list values, registry entries and
// the system's own records. A new object carries one reference, which its creator owns.
class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int retainCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

    // Value equality for property-list values; identity for everything else.
    virtual bool isEqual(const Object& other) const { return this == &other; }

protected:
    virtual ~Object() = default;

private:
    mutable std::atomic<int> refCount_{1};
};

// Owning smart pointer over an Object: copying retains, destruction releases.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(const Ref& other) noexcept : ptr_(other.ptr_) { if (ptr_) ptr_->retain(); }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) noexcept : ptr_(other.get()) { if (ptr_) ptr_->retain(); }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& other) noexcept : ptr_(other.detach()) {}
    ~Ref() { if (ptr_) ptr_->release(); }

    Ref& operator=(Ref other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already owns (a fresh `new`, or a "copy" result).
    static Ref adopt(T* ptr) noexcept { Ref r; r.ptr_ = ptr; return r; }
    // Adds a reference of its own.
    static Ref retain(T* ptr) noexcept { if (ptr) ptr->retain(); return adopt(ptr); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(ptr_, nullptr); }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.ptr_ == b.ptr_; }

private:
    T* ptr_ = nullptr;
};

template <class T, class... Args>
Ref<T> make(Args&&... args)
{
    return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// Checked downcast: null when the object is absent or of another class.
template <class T>
T* dynamicCast(const Object* object) noexcept
{
    return dynamic_cast<T*>(const_cast<Object*>(object));
}

template <class T, class U>
Ref<T> dynamicCast(const Ref<U>& object) noexcept
{
    return Ref<T>::retain(dynamicCast<T>(object.get()));
}

} // namespace sc::core

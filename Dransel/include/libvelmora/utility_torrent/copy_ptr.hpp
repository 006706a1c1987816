// `copy_ptr`: an owning pointer to one heap object (or null) whose copies are deep:
// copying it makes a new heap copy of the object. Not synchronised.
#pragma once

#include <utility>

namespace libvelmora::utility {

template <class T>
class copy_ptr {
public:
    copy_ptr() = default;
    explicit copy_ptr(T* t) : m_ptr(t) {}
    copy_ptr(copy_ptr const& p) : m_ptr(p.m_ptr ? new T(*p.m_ptr) : nullptr) {}
    copy_ptr& operator=(copy_ptr const& p) {
        if (this != &p) {
            copy_ptr tmp(p);
            swap(tmp);
        }
        return *this;
    }
    ~copy_ptr() { delete m_ptr; }

    // Deletes the held object and takes t.
    void reset(T* t = nullptr) {
        T* const old = m_ptr;
        m_ptr = t;
        delete old;
    }
    void swap(copy_ptr& p) noexcept { std::swap(m_ptr, p.m_ptr); }

    T* get() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

}  // namespace libvelmora::utility

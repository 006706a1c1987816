// The one exception of the task layer: a factory that could not build a task throws it
// with the task_error_code of the refusal; the task container and the loader catch it.
// It never leaves the task layer.
#pragma once

#include <exception>

namespace libvelmora::task {

class task_fail_exception : public std::exception {
public:
    explicit task_fail_exception(int code) : m_code(code) {}
    void set_error_code(int code) { m_code = code; }
    int get_error_code() const { return m_code; }

private:
    int m_code;
};

}  // namespace libvelmora::task

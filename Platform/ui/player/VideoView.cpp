// The two video views: mpv's software renderer into an image that a plain widget
// paints, and mpv's OpenGL renderer into an OpenGL widget's framebuffer. Both keep
// mpv's render context behind one link that turns mpv's update callback into a
// redraw on the main thread.
#include "ui/player/VideoView.hpp"

#include "ui/player/LibMpv.hpp"

#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

namespace platform::ui::player {
namespace {

// mpv's render context and its update callback. The callback runs on mpv's threads:
// it posts one redraw at a time to `owner`'s thread (the main thread) and nothing
// else. Posted redraws die with `owner`; free() waits out a callback in progress.
class RenderLink {
public:
    RenderLink(QObject* owner, std::function<void()> onUpdate) : owner_(owner), onUpdate_(std::move(onUpdate)) {}
    ~RenderLink() { free(); }
    RenderLink(const RenderLink&) = delete;
    RenderLink& operator=(const RenderLink&) = delete;

    bool make(mpv_handle* mpv, mpv_render_param* params) {
        mpv_ = mpv;
        if (libMpv().render_context_create(&context_, mpv, params) < 0) {
            context_ = nullptr;
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            alive_ = true;
        }
        libMpv().render_context_set_update_callback(context_, &RenderLink::updated, this);
        return true;
    }

    void free() {
        if (!context_) return;
        {
            std::lock_guard lock(mutex_);
            alive_ = false;
        }
        libMpv().render_context_set_update_callback(context_, nullptr, nullptr);
        libMpv().render_context_free(context_);
        context_ = nullptr;
    }

    // The view goes while mpv still plays: its video output turns to none (an
    // asynchronous request, never a wait on the core from this thread), then the
    // render context goes.
    void abandon() {
        if (!context_) return;
        const char* none = "null";
        libMpv().set_property_async(mpv_, 0, "vo", MPV_FORMAT_STRING, &none);
        free();
    }

    mpv_render_context* context() const { return context_; }

private:
    static void updated(void* data) {
        auto* self = static_cast<RenderLink*>(data);
        std::lock_guard lock(self->mutex_);
        if (!self->alive_ || self->posted_) return;
        self->posted_ = true;
        QMetaObject::invokeMethod(
            self->owner_,
            [self] {
                {
                    std::lock_guard lock(self->mutex_);
                    self->posted_ = false;
                }
                if (self->context_) self->onUpdate_();
            },
            Qt::QueuedConnection);
    }

    QObject* owner_;
    std::function<void()> onUpdate_;
    mpv_handle* mpv_ = nullptr;
    mpv_render_context* context_ = nullptr;  // main thread only
    std::mutex mutex_;                       // alive_ and posted_, against the callback
    bool alive_ = false;
    bool posted_ = false;
};

// Keeps a widget over the whole of its parent as the parent is resized.
class FillParent final : public QObject {
public:
    explicit FillParent(QWidget* widget) : QObject(widget), widget_(widget) {
        widget->parentWidget()->installEventFilter(this);
        widget->setGeometry(widget->parentWidget()->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == widget_->parentWidget())
            widget_->setGeometry(widget_->parentWidget()->rect());
        return false;
    }

private:
    QWidget* widget_;
};

QSize pixelSize(const QWidget& w) {
    const qreal ratio = w.devicePixelRatioF();
    return {int(std::lround(w.width() * ratio)), int(std::lround(w.height() * ratio))};
}

// mpv draws each frame into memory ("bgr0": the byte order of a 32-bit RGB image on
// this little-endian target); the widget paints that image.
class SoftwareVideoWidget final : public QWidget, public VideoView {
public:
    explicit SoftwareVideoWidget(QWidget* parent) : QWidget(parent), link_(this, [this] { frameUpdated(); }) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        new FillParent(this);
    }
    ~SoftwareVideoWidget() override { link_.abandon(); }

    void attach(mpv_handle* mpv, std::function<void(bool)> ready) override {
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        ready(link_.make(mpv, params));
    }
    void freeRenderContext() override { link_.free(); }
    QWidget* widget() override { return this; }
    VideoRender render() const override { return VideoRender::Software; }
    std::uint64_t framesDrawn() const override { return frames_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // A new size draws the current frame again at that size.
        if (link_.context() && frames_ > 0) draw();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (frames_ > 0 && image_.size() == pixelSize(*this))
            painter.drawImage(rect(), image_);
        else
            painter.fillRect(rect(), Qt::black);
    }

private:
    void frameUpdated() {
        if (libMpv().render_context_update(link_.context()) & MPV_RENDER_UPDATE_FRAME) draw();
    }

    void draw() {
        const QSize size = pixelSize(*this);
        if (size.isEmpty()) return;
        if (image_.size() != size) {
            image_ = QImage(size, QImage::Format_RGB32);
            image_.setDevicePixelRatio(devicePixelRatioF());
        }
        int extent[2] = {size.width(), size.height()};
        std::size_t stride = std::size_t(image_.bytesPerLine());
        int block = 0;  // never wait for the frame's display time on the main thread
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, extent},
            {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride},
            {MPV_RENDER_PARAM_SW_POINTER, image_.bits()},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (libMpv().render_context_render(link_.context(), params) < 0) return;
        // The fourth byte is left undefined by mpv; the image format wants it opaque.
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(image_.scanLine(y));
            for (int x = 0; x < size.width(); ++x) line[x] |= 0xff000000u;
        }
        ++frames_;
        update();
    }

    RenderLink link_;
    QImage image_;
    std::uint64_t frames_ = 0;
};

// mpv draws on the GPU into the framebuffer of an OpenGL widget, which Qt composes
// with the widgets above it. The render context needs the widget's GL context, which
// exists once the window is first shown.
class OpenGLVideoWidget final : public QOpenGLWidget, public VideoView {
public:
    explicit OpenGLVideoWidget(QWidget* parent) : QOpenGLWidget(parent), link_(this, [this] { frameUpdated(); }) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        new FillParent(this);
    }
    ~OpenGLVideoWidget() override {
        if (!link_.context()) return;
        makeCurrent();
        link_.abandon();
        doneCurrent();
    }

    void attach(mpv_handle* mpv, std::function<void(bool)> ready) override {
        mpv_ = mpv;
        ready_ = std::move(ready);
        if (isValid()) {
            makeCurrent();
            makeRenderContext();
            doneCurrent();
        }
    }

    void freeRenderContext() override {
        if (!link_.context()) return;
        makeCurrent();
        link_.free();
        doneCurrent();
    }

    QWidget* widget() override { return this; }
    VideoRender render() const override { return VideoRender::OpenGL; }
    std::uint64_t framesDrawn() const override { return frames_; }

protected:
    void initializeGL() override {
        if (mpv_ && ready_) makeRenderContext();
    }

    void paintGL() override {
        if (!link_.context()) {
            QOpenGLFunctions* gl = context()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const QSize size = pixelSize(*this);
        mpv_opengl_fbo fbo{int(defaultFramebufferObject()), size.width(), size.height(), 0};
        int flip = 1;   // the widget's framebuffer has GL's bottom-up rows
        int block = 0;  // never wait for the frame's display time on the main thread
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
            {MPV_RENDER_PARAM_FLIP_Y, &flip},
            {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (libMpv().render_context_render(link_.context(), params) >= 0) ++frames_;
    }

private:
    static void* procAddress(void*, const char* name) {
        QOpenGLContext* current = QOpenGLContext::currentContext();
        return current ? reinterpret_cast<void*>(current->getProcAddress(name)) : nullptr;
    }

    // With the widget's context current.
    void makeRenderContext() {
        mpv_opengl_init_params gl{&OpenGLVideoWidget::procAddress, nullptr};
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        const bool made = link_.make(mpv_, params);
        auto ready = std::exchange(ready_, nullptr);
        ready(made);
    }

    void frameUpdated() {
        makeCurrent();
        const std::uint64_t flags = libMpv().render_context_update(link_.context());
        doneCurrent();
        if (flags & MPV_RENDER_UPDATE_FRAME) update();
    }

    RenderLink link_;
    mpv_handle* mpv_ = nullptr;
    std::function<void(bool)> ready_;
    std::uint64_t frames_ = 0;
};

}  // namespace

bool VideoView::openGLAvailable() {
    static const bool available = [] {
        if (!QGuiApplication::instance()) return false;
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

VideoView* VideoView::create(QWidget* content, VideoRender render) {
    if (render == VideoRender::Automatic) render = openGLAvailable() ? VideoRender::OpenGL : VideoRender::Software;
    VideoView* view = nullptr;
    if (render == VideoRender::OpenGL)
        view = new OpenGLVideoWidget(content);
    else
        view = new SoftwareVideoWidget(content);
    view->widget()->lower();
    view->widget()->show();
    return view;
}

}  // namespace platform::ui::player

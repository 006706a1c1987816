// The video view of one playback: a widget at the bottom of the video window's content
// view, filling it, into which mpv draws through its render API. With an OpenGL
// context mpv draws on the GPU into the widget's framebuffer; without one (offscreen
// runs, screenshots) it draws into memory and the widget paints that image. Either
// way the content view's own subviews (control bar, overlays) draw above the video.
// Private to the player class; mpv stays out of this header.
//
// Threads: created, attached, detached and deleted on the main thread; the drawing
// runs there too. mpv's update callback runs on mpv's threads and only posts a redraw
// to the main thread.
#pragma once

#include <cstdint>
#include <functional>

struct mpv_handle;
class QWidget;

namespace platform::ui::player {

enum class VideoRender {
    Automatic,  // OpenGL when an OpenGL context can be made, else software
    Software,   // mpv's software renderer into an image
    OpenGL,     // mpv's OpenGL renderer into the widget's framebuffer
};

class VideoView {
public:
    // Makes the view as the lowest child of `content`, filling it and following its
    // size. Automatic is resolved here. The widget belongs to `content` (Qt parent).
    static VideoView* create(QWidget* content, VideoRender render);

    virtual ~VideoView() = default;

    // Connects mpv (initialised, with vo=libmpv): makes the render context now, or for
    // OpenGL once the widget's context exists (when its window is first shown), then
    // calls `ready` on the main thread with whether it was made. Once only.
    virtual void attach(mpv_handle* mpv, std::function<void(bool)> ready) = 0;
    // Frees the render context (mpv's video output stops); no update callback runs
    // once this returns. Must come before the mpv core is destroyed.
    virtual void freeRenderContext() = 0;

    virtual QWidget* widget() = 0;
    virtual VideoRender render() const = 0;
    // Video frames drawn so far (redraws of the same frame included).
    virtual std::uint64_t framesDrawn() const = 0;

    // Whether this process can make an OpenGL context (asked once, on the main thread).
    static bool openGLAvailable();
};

}  // namespace platform::ui::player

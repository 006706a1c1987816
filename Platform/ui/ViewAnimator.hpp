// Adding and removing a subview through the view's animator, as the platform does it
// with its default transition: the subview list changes at once (callers, hit tests
// and the constraints see the new tree straight away), and only what the screen shows
// follows: an added view fades in, a removed one fades out where it was. The fade
// lasts the platform's default animation time on platform::clock() (virtual time in
// tests), driven by the layer animations of Animation.hpp.
//
// A removed view leaves its last picture behind while it fades: a still image over
// its old place in the former superview, not a view of that superview's subview
// list, and transparent to the pointer; it goes when the fade ends (or with the
// superview). A view's shadow (View::setShadow) is part of that picture.
//
// Threads: main thread only.
#pragma once

namespace platform::ui {

class View;

// The platform's default duration of an animator's change, in seconds.
constexpr double kAnimatorDefaultDuration = 0.25;
// The key of the fade on the added view (see View::animationForKey).
inline constexpr const char* kAnimatorFadeKey = "animatorFade";

// parent.animator.addSubview(child): adds `child` on top of `parent`'s subviews now
// and fades it in from transparent to its alpha value.
void animatorAddSubview(View* parent, View* child, double durationSeconds = kAnimatorDefaultDuration);
// child.animator.removeFromSuperview(): takes `child` out of its superview now (it then
// belongs to the caller, as with removeFromSuperview) and fades its picture out over
// the place it had. Nothing happens when it has no superview.
void animatorRemoveFromSuperview(View* child, double durationSeconds = kAnimatorDefaultDuration);

} // namespace platform::ui

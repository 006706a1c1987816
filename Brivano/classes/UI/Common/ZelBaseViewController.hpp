// ZelBaseViewController: a view controller whose root view is a plain layer-backed
// view of the application's content size, made by loadView; subclasses call it and
// build their screens on that view. Also the content size the screen controllers'
// root views use.
// Threads: main thread only.
#pragma once

#include "ui/ViewController.hpp"

namespace brivano {

inline constexpr double ContentWidth = 1008.0;
inline constexpr double ContentHeight = 624.0;

class ZelBaseViewController : public platform::ui::ViewController {
public:
    void loadView() override;
};

} // namespace brivano

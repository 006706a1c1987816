// The one precompiled header of the Qt headers, shared by every target that links Qt
// (platform_ui, its gallery, its tests and benchmarks).
#pragma once
#include <utility>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

// Precompiled header of the application's test programs and their fixture, together
// with test.hpp and Platform/ui/pch/qt.hpp: the outside headers most of their files
// reach through the fixture and the screens (Qt's test, window and widget headers, the
// JSON headers of Poco and the standard library's heavier ones). Only outside headers:
// a project header here would rebuild every such program on each change.
#pragma once
#include <any>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <QBuffer>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThreadPool>
#include <QWindow>

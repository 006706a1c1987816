// Precompiled header of the test executables: the common one plus GoogleTest.
#pragma once
#include "common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

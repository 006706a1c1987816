// The exported product constants.
#include "Corbelle/common/ProductConstants.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(ProductConstants, HoldTheProductValues) {
    // The texts are wrapped in std::string so that characters are compared; EXPECT_EQ on two char
    // pointers would compare addresses.
    EXPECT_EQ(std::string(corbelle::PRODUCT_VERSION), "1.0.1.1");
    EXPECT_EQ(std::string(corbelle::CLIENT_TYPE), "imac");
    EXPECT_EQ(std::string(corbelle::MY_APP_ID), "");
    EXPECT_EQ(corbelle::JK_DEPLOY_CHANNEL_ID, 0);
    EXPECT_EQ(corbelle::CRASH_LOG_SWITCH, 1);
    EXPECT_EQ(corbelle::CRASH_GENERATE_VERSION, 1);
    EXPECT_EQ(corbelle::LOG_CLOSE, 1);
    EXPECT_EQ(corbelle::PUSH_TYPE, 1);
    // The value repeats the constant's own name, unusual spelling included, so both must change
    // together.
    EXPECT_EQ(std::string(corbelle::NETWORKMANAGER_STASTUS_REACHABLE), "NETWORKMANAGER_STASTUS_REACHABLE");
}

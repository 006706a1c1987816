// The ADSL upload optimisation on global_info's real limits and meters (virtual
// clock): when it lowers the upload limit and when not, the recovery that restores only
// an untouched lowered limit, and the temporary download limit with its restoration.
#include "libvelmora/downloader_manager/downloader_upload_opt.hpp"

#include "manager_test_support.hpp"

#include <gtest/gtest.h>

namespace libvelmora::downloader::testing {
namespace {

class upload_opt : public manager_test {
protected:
    // Feeds the upload meter for 30 s at `rate` bytes/s on the virtual clock.
    void upload_at(std::uint32_t rate) {
        global_info* const g = global_info::get_instance();
        for (int i = 0; i < 30; ++i) {
            g->upload_flux.add(rate, 0);
            advance_ms(1000);
            g->upload_flux.get_average_flux();
        }
    }
    global_info* g = global_info::get_instance();
};

TEST_F(upload_opt, LowersTheUploadLimitOnASaturatedSlowLineAndRestoresIt) {
    upload_at(40000);
    ASSERT_GT(g->current_upload_speed(), 33792u);
    std::uint32_t const before = g->get_max_up_token();
    downloader_upload_opt opt;
    opt.adsl_optimize();
    EXPECT_EQ(g->get_max_up_token(), 33792u);
    EXPECT_EQ(opt.saved_upload_limit(), static_cast<int>(before));
    EXPECT_EQ(g->maybe_adsl(), 1);
    opt.adsl_recovery();
    EXPECT_EQ(g->get_max_up_token(), before);
    EXPECT_EQ(opt.saved_upload_limit(), -1);
    opt.adsl_recovery();  // nothing saved any more
    EXPECT_EQ(g->get_max_up_token(), before);
}

TEST_F(upload_opt, ConditionsThatLeaveTheLimitAlone) {
    struct row {
        char const* name;
        int enable;             // setting 56
        std::uint32_t budget;   // global upload budget, 0 = keep
        std::uint32_t down;     // global download budget, 0 = keep
        std::uint32_t upload;   // upload rate fed
    };
    for (row const r : {row{"switched off", 0, 0, 0, 40000}, row{"budget at 33792", 66560, 33792, 0, 40000},
                        row{"budget below", 66560, 30000, 0, 40000}, row{"peak above 81920", 66560, 0, 0, 120000},
                        row{"download budget set below", 66560, 0, 50000, 40000},
                        row{"upload not above the limit", 66560, 0, 0, 20000}}) {
        SCOPED_TRACE(r.name);
        global_info::release();
        g = global_info::get_instance();
        logger::config::lvalue(logger::config::enable_zel_upload_optimize, r.enable);
        if (r.budget) g->set_global_max_up_rate(r.budget, true);
        if (r.down) g->set_global_max_down_rate(r.down, true);
        upload_at(r.upload);
        std::uint32_t const before = g->get_max_up_token();
        downloader_upload_opt opt;
        opt.adsl_optimize();
        EXPECT_EQ(g->get_max_up_token(), before);
        EXPECT_EQ(opt.saved_upload_limit(), -1);
    }
    logger::config::lvalue(logger::config::enable_zel_upload_optimize, 66560);
}

TEST_F(upload_opt, UserChangeAfterTheLoweringIsLeftAlone) {
    upload_at(40000);
    downloader_upload_opt opt;
    opt.adsl_optimize();
    ASSERT_EQ(g->get_max_up_token(), 33792u);
    g->set_global_max_up_rate(20000, true);  // the user sets a limit of their own
    opt.adsl_recovery();
    EXPECT_EQ(g->get_max_up_token(), 20000u);
    EXPECT_NE(opt.saved_upload_limit(), -1);
}

TEST_F(upload_opt, DecreaseDownThenRecoveryRestoresRateAndType) {
    g->set_global_max_down_rate(500000, true);
    g->set_speed_limit_type(3);
    downloader_upload_opt opt;
    int old_rate = 0;
    int type = 7;
    opt.decrease_down(40000, old_rate, type);
    EXPECT_EQ(g->get_max_down_token(), 40000u);
    EXPECT_EQ(g->get_speed_limit_type(), 7);
    EXPECT_EQ(old_rate, 500000);
    EXPECT_EQ(type, 3);
    opt.recovery_down(old_rate, type);
    EXPECT_EQ(g->get_max_down_token(), 500000u);
    EXPECT_EQ(g->get_speed_limit_type(), 3);
}

TEST_F(upload_opt, ManagerForwardsToItsUploadOptimisation) {
    upload_at(40000);
    manager->adsl_optimize_rate();
    EXPECT_EQ(g->get_max_up_token(), 33792u);
    manager->adsl_recovery_rate();
    EXPECT_EQ(manager->upload_opt().saved_upload_limit(), -1);
    int old_rate = 0;
    int type = 1;
    manager->decrease_down(30000, old_rate, type);
    EXPECT_EQ(g->get_max_down_token(), 30000u);
    manager->recovery_down(old_rate, type);
    EXPECT_EQ(g->get_max_down_token(), static_cast<std::uint32_t>(old_rate));
}

}  // namespace
}  // namespace libvelmora::downloader::testing

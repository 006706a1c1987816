// The shell's services records hand the screens the process's own search client and
// reporter: the sniffer panel, the search result page, the search home and the player
// take them only through their records (an empty member asks nothing), so the shell's
// records must carry them; the task creation entry the shell makes reports to the
// shared reporter too.
#include "AppFixture.hpp"

#include "Brivano/classes/main/AppDelegate.hpp"
#include "Brivano/classes/UI/DownloadAlert/ZelCreateTaskCommon.hpp"
#include "Brivano/classes/UI/Player/ZelPlayerServices.hpp"
#include "Brivano/classes/UI/Search/Cells/ZelHotPosterServices.hpp"
#include "Brivano/classes/UI/Search/ZelSearchResultServices.hpp"

#include "Corbelle/remote/KXReport.hpp"
#include "Corbelle/remote/ZelSearchRequest.hpp"

#include <gtest/gtest.h>

using ShellRecords = brivano_test::AppFixture;

TEST_F(ShellRecords, CarryTheSharedSearchClientAndReporterToEveryScreenThatAsksForThem) {
    corbelle::KXReport* const shared = &corbelle::KXReport::shareInstance();

    const brivano::ZelSnifferServices sniffer = AppDelegate::standardSnifferServices();
    ASSERT_TRUE(sniffer.searchClient);
    EXPECT_EQ(&sniffer.searchClient(), &corbelle::ZelSearchRequest::shareInstance());
    ASSERT_TRUE(sniffer.reporter);
    EXPECT_EQ(&sniffer.reporter(), shared);

    const brivano::ZelSearchResultServices page = AppDelegate::standardSearchResultServices();
    ASSERT_TRUE(page.reporter);
    EXPECT_EQ(&page.reporter(), shared);
    ASSERT_TRUE(page.sniffer.searchClient);
    ASSERT_TRUE(page.sniffer.reporter);

    const brivano::ZelHotPosterServices home = AppDelegate::standardHotPosterServices();
    ASSERT_TRUE(home.reporter);
    EXPECT_EQ(&home.reporter(), shared);

    const ZelPlayerServices player = AppDelegate::standardPlayerServices();
    ASSERT_TRUE(player.reporter);
    EXPECT_EQ(&player.reporter(), shared);

    ASSERT_TRUE(AppDelegate::taskCreation().reporter);
    EXPECT_EQ(&AppDelegate::taskCreation().reporter(), shared);
}

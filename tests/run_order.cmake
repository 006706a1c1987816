# Included by CTest after the discovered tests: the suites that run longest (live peers,
# kill-and-restart loops, transport probes over real time) get a cost, so a parallel
# ctest run starts them first and the short tests fill the cores around them. Without
# it a fresh tree (no timing file yet from an earlier run) starts them in declaration
# order, and the last long one to start runs on alone at the end of the run. The
# figures are seconds measured under the sanitizers; only their order matters. Names
# of tests a tree does not have are ignored.
foreach(entry
    "test_peer_link.peer_download_live;175"
    "test_engine.hostile_disk/disk_faults;160"
    "test_net_io_udpt.wire/udpt_property.DeliveriesFollowTheSentOrderWithoutRepeats/3;100"
    "test_net_io_udpt.wire/udpt_property.DeliveriesFollowTheSentOrderWithoutRepeats/2;50"
    "test_net_io_udpt.TwoMiB/udpt_probe_transfer;130"
    "test_task.task_record_kill;110"
    "test_engine.same_name;105"
    "test_DownloadSerivce.ZelDownloadTaskManager;100"
    "test_net_io_udpt.udpt_probe;95"
    "test_bt_dht.DhtRoutingTable;80"
    "test_task.HttpTask;75"
    "test_p2p_nat_service.Routers/NatLab;46"
    "test_brivano_sniffer_tasks.UserRoad.AKeywordBecomesADownloadThatPlaysWhileItRunsAndFinishes;90"
    "test_brivano_downloads.EngineList.TasksPlayPauseRetryOpenAndMoveThroughTheScreen;60"
    "test_brivano_download_delete.EngineDelete.FilesOfATorrentAreDroppedAndAnotherTasksDeletionLeavesThem;49"
    "test_platform_ui_web.QtWebViewTest;45"
    "test_platform_ui_player.KMacPlayerSources;45"
    "test_platform_ui_player.KMacPlayerLifetime;45"
    "test_peer_link.peer_extension_live;43"
    "test_platform_ui_player.KMacPlayerVideo;39"
    "test_web_server.play_stream;37"
    "test_engine.engine_restart;35"
    "test_task.task_entry_process;34"
    "test_upnp.UpnpMapping;31"
    "test_net_io.TcpListen;31"
    "test_DownloadSerivce.ZelDownloadTaskManagerEngine;31"
    "test_engine.engine_entry;28"
    "test_proxy.proxy_engine;28"
    "test_net_io_udpt.udpt_transfer_long;27"
    "test_logger.LogArchive;27"
    "test_web_server.WebServer;25"
    "test_p2p_nat_detector.ServerScramblers;25"
    "test_engine.engine_host;25"
    "test_task.task_entry_load;25"
    "test_brivano_download_rows.EngineRows.RowsFollowTheEnginesRefreshesThroughEachState;52"
    "test_brivano_player.PlayerStream.ATaskStillDownloadingPlaysFromTheEnginesPlayUrlAndIsStarted;34"
    "test_brivano_shell.StartUp.ClosingUnderExitInfo1HidesEveryWindowTheDownloadGoesOnAndASecondBrivanoBringsThemBack;30"
    "test_brivano_download_rows.EngineRows.TwoFileTorrentRowCountsItsFilesAndOffersPlay;30"
    "test_brivano_main.MainScreenApp.TheBadgeCountsTheEnginesUnfinishedTasks;29")
  list(GET entry 0 name)
  list(GET entry 1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()

# Tests whose time grows most on a loaded machine (a forked sanitizer process per round,
# rounds of disk faults, a player process per case: eight times their quiet time was seen
# with every core busy) get fifteen minutes before they count as hung.
foreach(name
    "test_task.task_record_kill"
    "test_engine.hostile_disk/disk_faults"
    "test_platform_ui_player.KMacPlayerLifetime")
  set_tests_properties("${name}" PROPERTIES TIMEOUT 900)
endforeach()

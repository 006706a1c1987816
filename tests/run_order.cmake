# Included by CTest after the discovered tests: the tests that run longest (live peers,
# kill-and-restart loops, transport probes over real time) get a cost, so a parallel
# ctest run starts them first and the short tests fill the cores around them. Without
# it a fresh tree (no timing file yet from an earlier run) starts them in declaration
# order, and the last long one to start runs on alone at the end of the run. The
# figures are seconds measured under the sanitizers; only their order matters. Names
# of tests a tree does not have are ignored.
foreach(entry
    "test_peer_link.peer_download_live.WholeTwoFileTorrentFromTransmissionSeeder;150"
    "test_task.task_record_kill.KilledWriterLeavesALoadableRecord;120"
    "test_engine.same_name.TwoTorrentsStartedTogetherEachKeepTheirOwnFile;110"
    "test_net_io_udpt.udpt_probe.TwoEnginesLinkThroughALossyReorderingRelay;55"
    "test_peer_link.peer_download_live.WholeTwoFileTorrentFromAria2Seeder;37"
    "test_engine.engine_restart.TwentyStartsServeAndEveryStopEndsEveryEngineThread;35"
    "test_net_io_udpt.udpt_probe.TwoEnginesLinkDirectly;30"
    "test_platform_ui_player.KMacPlayerLifetime.RepeatedPrepareAndStop;30"
    "test_net_io_udpt.udpt_transfer_long.KeepsDeliveringForMinutesWithWithdrawals;29"
    "test_DownloadSerivce.ZelDownloadTaskManagerRestart.KilledMidDownloadResumesInSidOrder;20"
    "test_downloader_scheduler.downloader_alloc_swarm.ChosenPiecesArriveWithinTheWindowAndGrabLimits;19"
    "test_task.task_entry_process.TasksSurviveKillNineAndFinish;18"
    "test_platform_ui_player.KMacPlayerVideo.RepeatedPrepareAndStopWithAWindow;17"
    "test_task.HttpTask.hardening_StalledTransferEndsWithError12;16"
    "test_DownloadSerivce.ZelDownloadTaskManagerEngine.LocalTorrentGetsTheEngineHashAndItsChosenFile;15"
    "test_downloader_scheduler.downloader_media_run.TwentyMinutesOfSwings;14"
    "test_DownloadSerivce.ZelDownloadTaskManager.MainThreadReadsDuringTicks;14")
  list(GET entry 0 name)
  list(GET entry 1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()

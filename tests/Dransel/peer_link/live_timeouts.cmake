# Included by CTest after the discovered tests of test_peer_link: the whole download
# from a transmission-daemon seeder runs at that seeder's pace (it answers requests in
# batches about every half second, three requests in flight: about 0.1 MiB/s, some forty
# seconds for its 4 MiB torrent, longer under a loaded sanitizer run), so it gets more
# than the default test time-out.
set_tests_properties("test_peer_link.peer_download_live.WholeTwoFileTorrentFromTransmissionSeeder"
                     PROPERTIES TIMEOUT 300)

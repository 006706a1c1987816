# Included by CTest after the discovered tests of test_peer_link: the whole download
# from a transmission-daemon seeder runs at that seeder's pace (it answers requests in
# batches about every half second, three requests in flight: about 0.1 MiB/s, some four
# minutes for 20 MiB), longer than the default test time-out.
set_tests_properties("test_peer_link.peer_download_live.WholeTwoFileTorrentFromTransmissionSeeder"
                     PROPERTIES TIMEOUT 600)

# Included by CTest after the discovered tests of test_peer_link: the whole downloads
# from live seeders run at the seeders' pace (a transmission-daemon seeder answers
# requests in batches about every half second, three requests in flight: about 0.1 MiB/s,
# some forty seconds for its 4 MiB torrent, longer under a loaded sanitizer run), so
# their suite gets more than the time-out its number of cases gives it.
set_tests_properties("test_peer_link.peer_download_live" PROPERTIES TIMEOUT 600)
# The whole uploads to pipelining leechers: the transmission-daemon leecher waits some
# 18 s for its first request; the cases are bounded at 90 s and 180 s inside.
set_tests_properties("test_peer_link.peer_upload_pipelining_live" PROPERTIES TIMEOUT 420)

#!/usr/bin/env bash
# Checks that a program carries none of the tests' stand-ins: the recording download
# task (bt_test::downloader_double), the deterministic piece source
# (support::PieceFeeder, the play tests' piece_feeder), the scheduler's fake pools
# and peers and recording facades (libvelmora::downloader::testing), the BitTorrent
# service host double (bt_test::bt_host_double), the peer network's recording fronts
# (p2p_test::), the settable NAT facts (support::setNatType, support::ScopedNat and
# their source functions) and the diagnostic log's line recorder
# (libvelmora::logger::testing::line_recorder). Lists the program's defined symbols
# with nm; exits 1 naming every offending symbol, 0 when there is none.
#
#   scripts/check_host_doubles.sh build/Dransel/host/dransel-host
set -u
program=${1:?usage: check_host_doubles.sh <program>}
if [ ! -f "$program" ]; then
  echo "check_host_doubles: no such program: $program" >&2
  exit 2
fi
symbols=$(nm -C --defined-only "$program" 2>&1) || {
  echo "check_host_doubles: nm failed on $program: $symbols" >&2
  exit 2
}
pattern='bt_test::|p2p_test::|(^|[^A-Za-z0-9_:])support::(PieceFeeder|setNat|ScopedNat)|readNatType|readNatPublicAddress|piece_feeder|downloader_double|bt_host_double|libvelmora::downloader::testing::|libvelmora::logger::testing::'
offending=$(printf '%s\n' "$symbols" | grep -E "$pattern" | sed -E 's/^[0-9a-fA-F]+ +[A-Za-z] +//' | sort -u)
if [ -n "$offending" ]; then
  echo "check_host_doubles: $(basename "$program") holds test stand-ins:"
  printf '%s\n' "$offending" | sed 's/^/  offending symbol: /'
  exit 1
fi
echo "check_host_doubles: $(basename "$program") holds no test stand-in"
exit 0

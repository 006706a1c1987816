// One engine run of global information, for the tests that need two runs on one
// HOME: start (unserialization), traffic on a virtual clock, stop (serialization),
// save "kxkernel.ini". Usage:
//
//   global_info_run WALL_SECONDS RUN_MS DOWNLOAD_BYTES UPLOAD_BYTES NAT_TYPE NAT_ADDRESS
//
// The wall clock starts at WALL_SECONDS; the bytes are counted in four equal steps
// spread over RUN_MS; the NAT facts are what the stop stores. Prints the meters'
// figures the stop used: "download_peak=.. upload_peak=.. download_average=..
// upload_average=..".
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/profile.hpp"
#include "support/P2pNatDouble.hpp"

#include "base/Clock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

void count(libvelmora::utility::flux_statist& meter, std::uint64_t bytes, int step) {
    std::uint64_t const part = bytes / 4;
    meter.add(static_cast<std::uint32_t>(step == 0 ? bytes - 3 * part : part), 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s WALL_SECONDS RUN_MS DOWNLOAD_BYTES UPLOAD_BYTES NAT_TYPE NAT_ADDRESS\n",
                     argv[0]);
        return 2;
    }
    long long const wall = std::strtoll(argv[1], nullptr, 10);
    long long const run_ms = std::strtoll(argv[2], nullptr, 10);
    std::uint64_t const download = std::strtoull(argv[3], nullptr, 10);
    std::uint64_t const upload = std::strtoull(argv[4], nullptr, 10);
    support::setNatType(std::atoi(argv[5]));
    support::setNatPublicAddress(static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10)));

    platform::VirtualClock clock(std::chrono::steady_clock::now(),
                                 std::chrono::system_clock::time_point(std::chrono::seconds(wall)));
    platform::ScopedClock use(clock);

    auto* info = libvelmora::global_info::get_instance();
    info->updata_mac("001122AABBCC");
    info->set_client_type(204);
    info->set_ui_version("1.0.1.1", 7);
    info->unserialization();

    for (int step = 0; step < 4; ++step) {
        count(info->download_flux, download, step);
        count(info->upload_flux, upload, step);
        clock.advance(std::chrono::milliseconds(run_ms / 4));
    }
    clock.advance(std::chrono::milliseconds(run_ms % 4));
    info->peak_current_peers(7);
    info->peak_current_peers(3);

    info->serialization();
    libvelmora::logger::profile::save_inifile();
    std::printf("download_peak=%u upload_peak=%u download_average=%llu upload_average=%llu\n",
                info->max_download_speed(), info->max_upload_speed(),
                static_cast<unsigned long long>(info->download_flux.get_total_average_flux()),
                static_cast<unsigned long long>(info->upload_flux.get_total_average_flux()));
    return 0;
}

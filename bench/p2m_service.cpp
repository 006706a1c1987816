// The media-server service: an announce through `p2m::announce` until the handler's
// `announce_callback` has the media servers, against a tuner stand-in on 127.0.0.6 (the
// goal: under 60 ms, about three 20 ms passes of the service and scheduler threads;
// announces are spaced so the front's three-a-second window never holds one back), and
// `dispatch_msg` handing 1000 queued announce results to a handler.
#include "libvelmora/p2m/p2m_service_manager.hpp"

#include "tuner_fixture.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/p2m_facade/p2m_callback.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/p2p/connector_support.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace libvelmora;

namespace {

class counting_handler : public p2m::callback_handler {
public:
    void announce_callback(announce_return_info const&) override {
        std::lock_guard lock(mutex);
        ++announces;
        cv.notify_all();
    }
    void connect_callback(net_io::connectio_handle_msg* msg) override { p2p::release_record(msg); }
    bool wait_for(long count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return announces >= count; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    long announces = 0;
};

void BM_AnnounceToCallback(benchmark::State& state) {
    support::TempHome home;
    tuner_test::tuner_standin tuner(R"([{"servers":[["198.51.100.7",80],["203.0.113.9",8080]]}])");
    tuner_test::set_tuner_hosts(tuner.host(), tuner.port());
    logger::config::svalue(logger::config::tuner, L"");
    p2m::install_p2m_service();
    counting_handler handler;
    p2m::register_callback(&handler);
    p2m::init_info info;
    info.local_ip = htonl(0x0A010203);
    p2m::start_service(info);
    long sent = 0;
    for (auto _ : state) {
        std::string hash(20, '\0');
        hash[0] = static_cast<char>(sent & 0xFF);
        hash[1] = static_cast<char>((sent >> 8) & 0xFF);
        auto const t0 = std::chrono::steady_clock::now();
        p2m::announce(hash, 1);
        if (!handler.wait_for(++sent)) {
            state.SkipWithError("no announce_callback within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // Outside the measure: keep to the front's three announces a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    p2m::stop_service();
    p2m::uninstall_p2m_service();
    tuner_test::set_tuner_hosts("", 8080);
}
BENCHMARK(BM_AnnounceToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DispatchThousandResults(benchmark::State& state) {
    support::TempHome home;
    counting_handler handler;
    p2m::p2m_service_manager* manager = p2m::p2m_service_manager::instance();
    manager->set_callback_handler(&handler);
    announce_return_info result;
    result.ih = std::string(20, 'a');
    result.peer_list.resize(2);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) manager->announce_return(result);
        state.ResumeTiming();
        manager->dispatch_msg();
    }
    manager->stop();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DispatchThousandResults)->Unit(benchmark::kMicrosecond);

}  // namespace

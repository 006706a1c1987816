// One download with the HTTP client, run as a program of its own so a test can kill it
// partway and find what a killed application run leaves: a partial download in the
// destination's folder, written down in the record of partial downloads (under
// $XDG_DATA_HOME). Usage:
//
//   http_download_run URL PATH
//
// Ends with 0 when the file is in place, 1 when the download failed, 2 on bad usage.
#include "Corbelle/remote/HttpClient.hpp"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL PATH\n", argv[0]);
        return 2;
    }
    corbelle::HttpRequestOptions options;
    options.url = argv[1];
    options.destinationPath = argv[2];
    options.timeout = std::chrono::hours(1);
    const corbelle::HttpReply reply = corbelle::HttpClient::perform(options);
    if (reply.error) std::fprintf(stderr, "download failed: %s\n", reply.error->message.c_str());
    return reply.error ? 1 : 0;
}

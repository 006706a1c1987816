// Poster pictures for the screens' tests: generated PNGs (four coloured quadrants with a
// little noise, well above 200 bytes), nginx serving a folder of them on loopback, and
// one HTTP reply held back until the test releases it (so that a reply can be made to
// arrive after later ones).
#pragma once

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace brivano_test {

// A poster: four quadrants (top-left `tl`, then green, blue, yellow) with a little
// noise so that its PNG is well above 200 bytes; smaller than an item, so showing it
// needs stretching on both axes.
inline QImage posterImage(QColor tl) {
    QImage image(67, 63, QImage::Format_RGB32);
    const QColor quadrant[4] = {tl, QColor(0, 200, 0), QColor(0, 0, 220), QColor(230, 230, 0)};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = quadrant[(y >= image.height() / 2 ? 2 : 0) + (x >= image.width() / 2 ? 1 : 0)];
            const int noise = (x * 7 + y * 13) % 5;
            image.setPixelColor(x, y, QColor(std::min(255, c.red() + noise), c.green(), c.blue()));
        }
    return image;
}

inline QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QColor entryColor(int i) { return QColor(40 + (i * 37) % 200, 60, 90); }

inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Posters served by nginx from a folder of generated PNGs ("/p<i>.png").
struct PosterServer {
    support::TempDir dir;
    std::unique_ptr<support::NginxServer> nginx;
    explicit PosterServer(int count) {
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        for (int i = 0; i < count; ++i) {
            const QByteArray bytes = png(posterImage(entryColor(i)));
            EXPECT_GT(bytes.size(), 200);
            support::writeFile(dir.file("p" + std::to_string(i) + ".png"), bytes.toStdString());
            std::filesystem::permissions(dir.file("p" + std::to_string(i) + ".png"), std::filesystem::perms(0644));
        }
        nginx = std::make_unique<support::NginxServer>(dir.path());
    }
    std::string url(int i) const { return nginx->url("/p" + std::to_string(i) + ".png"); }
};

// One HTTP reply held back until release(): the server answers its one connection
// only then, so a reply can be made to come after later ones.
class HeldReply {
public:
    explicit HeldReply(std::string body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, go = release_.get_future()]() mutable {
            const int conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0) return;
            std::string head;
            char buf[1024];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            arrived_ = true;
            go.wait();
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(conn);
        });
    }
    ~HeldReply() {
        release();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held.png"; }
    bool arrived() const { return arrived_; }
    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::promise<void> release_;
    bool released_ = false;
    std::atomic<bool> arrived_{false};
    std::thread thread_;
};

}  // namespace brivano_test

// A stand-in X server for tests: it listens on a Unix socket or on a TCP
// port of 127.0.0.1, answers the connection set-up as told (accept with one
// screen, refuse with a reason, or say nothing), records the authorization
// each client sent, and closes the connection after the reply. Enough for a
// launcher that probes the display; a client that goes on to make requests
// sees the server go away.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lt {

class FakeXServer {
  public:
    enum class Answer { Accept, Refuse, Silent };

    // On a Unix socket at path.
    FakeXServer(const std::string& path, Answer answer) : answer_(answer)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
            listen(fd_, 64) == 0)
            start();
    }

    // On a free TCP port of 127.0.0.1 (port()).
    explicit FakeXServer(Answer answer) : answer_(answer)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
            listen(fd_, 64) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &len) == 0) {
            port_ = ntohs(address.sin_port);
            start();
        }
    }

    ~FakeXServer()
    {
        if (stop_[1] >= 0 && write(stop_[1], "x", 1) != 1) {
        }
        if (thread_.joinable())
            thread_.join();
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }

    bool listening() const { return thread_.joinable(); }
    int port() const { return port_; }
    // The first display number whose TCP port (6000 + n) is ours: none
    // when the port is below 6000.
    int display_number() const { return port_ - 6000; }

    // "NAME:hex of the data" of each client's authorization, in order.
    std::vector<std::string> authorizations()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return auths_;
    }

  private:
    void start()
    {
        if (pipe2(stop_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }

    static bool read_exact(int fd, unsigned char *p, size_t n)
    {
        while (n) {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 5000) != 1)
                return false;
            ssize_t got = read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    void answer(int client)
    {
        unsigned char head[12];
        if (!read_exact(client, head, sizeof(head)) || head[0] != 'l')
            return;
        size_t name_len = head[6] | head[7] << 8, data_len = head[8] | head[9] << 8;
        std::vector<unsigned char> rest(((name_len + 3) & ~3u) + ((data_len + 3) & ~3u));
        if (!rest.empty() && !read_exact(client, rest.data(), rest.size()))
            return;
        std::string auth(rest.begin(), rest.begin() + name_len);
        auth += ':';
        for (size_t i = 0; i < data_len; ++i) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", rest[((name_len + 3) & ~3u) + i]);
            auth += hex;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auths_.push_back(auth);
        }
        std::vector<unsigned char> reply;
        if (answer_ == Answer::Accept) {
            // 32 bytes of fixed set-up data and one screen of 40 bytes with
            // no depths: no vendor, no formats.
            reply.assign(8 + 72, 0);
            reply[0] = 1;
            reply[2] = 11;
            reply[6] = 72 / 4;
            reply[8 + 20] = 1;     // screens
            reply[8 + 32] = 0x2b;  // root window 0x2b
        } else if (answer_ == Answer::Refuse) {
            const std::string reason = "No protocol specified\n";
            size_t padded = (reason.size() + 3) & ~3u;
            reply.assign(8 + padded, 0);
            reply[1] = static_cast<unsigned char>(reason.size());
            reply[2] = 11;
            reply[6] = static_cast<unsigned char>(padded / 4);
            std::memcpy(reply.data() + 8, reason.data(), reason.size());
        } else {
            pollfd pfd = {stop_[0], POLLIN, 0};
            poll(&pfd, 1, 10000);
            return;
        }
        if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
        }
    }

    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            answer(client);
            close(client);
        }
    }

    Answer answer_;
    int fd_ = -1, port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> auths_;
};

}  // namespace lt

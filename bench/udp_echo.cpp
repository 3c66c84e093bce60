// udp_echo: the ceiling of the RTP relay bench. One thread sends every
// datagram back to where it came from, over M sockets waited on with epoll
// and read and written in recvmmsg/sendmmsg batches: the least work a
// forwarder on one core can do per packet, so its highest clean packet rate
// under rtp_load is the bound for any relay on the same machine.
//
//   udp_echo --base PORT [--sockets M] [--host ADDR]
//
// Binds ADDR:PORT, PORT+1, ... PORT+M-1, prints "ready" and echoes until
// killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int batch = 64;
}

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int base = 0, sockets = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--base") base = std::atoi(argv[i + 1]);
        else if (a == "--sockets") sockets = std::atoi(argv[i + 1]);
        else if (a == "--host") host = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (base <= 0 || sockets < 1) {
        std::fprintf(stderr, "usage: udp_echo --base PORT [--sockets M] [--host ADDR]\n");
        return 2;
    }
    int ep = epoll_create1(0);
    std::vector<int> fds;
    for (int s = 0; s < sockets; s++) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int size = 32 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(base + s);
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "bind %d: %s\n", base + s, std::strerror(errno));
            return 2;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    static unsigned char buffers[batch][2048];
    sockaddr_in peers[batch];
    iovec iov[batch];
    mmsghdr msgs[batch];
    epoll_event events[256];
    for (;;) {
        int n = epoll_wait(ep, events, 256, -1);
        for (int e = 0; e < n; e++) {
            int fd = events[e].data.fd;
            // Level-triggered: what one batch leaves is read on the next wake.
            for (int i = 0; i < batch; i++) {
                iov[i] = {buffers[i], sizeof buffers[i]};
                msgs[i].msg_hdr = {};
                msgs[i].msg_hdr.msg_name = &peers[i];
                msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            int got = recvmmsg(fd, msgs, batch, MSG_DONTWAIT, nullptr);
            if (got <= 0) continue;
            for (int i = 0; i < got; i++) iov[i].iov_len = msgs[i].msg_len;
            int done = 0;
            while (done < got) {
                int r = sendmmsg(fd, msgs + done, got - done, 0);
                if (r <= 0) {
                    done++;
                    continue;
                }
                done += r;
            }
        }
    }
}

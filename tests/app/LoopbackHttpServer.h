// A small HTTP/1.1 server on 127.0.0.1 for the online tests: its own thread,
// one connection at a time, each answer closing its connection. A handler
// turns each request's head into the reply to send (or a stall).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// Plays back scripted HTTP answers to a client under test. Constructing TServer binds a loopback
// port and starts a thread, which accepts a connection, reads one request head into a TRequest,
// records it, calls the handler and sends the TReply or stalls. The listening socket and the port
// are set before the thread starts. The request log is shared with the test's thread under a
// mutex, and an atomic flag ends the loops. The handler runs on the server's thread, so state it
// shares with the test needs its own protection.
struct TReply {
    int Status = 200;
    std::string Reason = "OK";
    std::string Body;
    std::vector<std::string> Headers;  // "Name: value"
    // With false the Connection: close header and the closing itself mark the end, so a client
    // cannot know the size beforehand.
    bool ContentLength = true;         // false: the body ends when the connection closes
    // Sent in pieces of ChunkBytes with ChunkDelayMs between them (0: at once).
    std::size_t ChunkBytes = 0;
    // Used only when ChunkBytes is not 0. The pieces are plain slices of the body, not HTTP
    // chunked transfer coding.
    int ChunkDelayMs = 0;
    // Holds the connection this long without answering, then closes it.
    int StallMs = 0;
};

struct TRequest {
    std::string Head;  // request line and headers, as received
    std::chrono::steady_clock::time_point Arrived;
    std::string Line() const { return Head.substr(0, Head.find("\r\n")); }
    // The value of a header (case of the name ignored); empty when absent.
    std::string Header(const std::string& name) const {
        // Walks line by line, starting at the end of the request line. In "GET / HTTP/1.1\r\nHost:
        // x\r\n" at is 14, the line runs from 16 to 23, and then at is 23: 23 + 2 equals the size
        // of 25, so the walk ends.
        std::size_t at = Head.find("\r\n");
        while (at != std::string::npos && at + 2 < Head.size()) {
            const std::size_t end = Head.find("\r\n", at + 2);
            const std::string line = Head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
            const std::size_t colon = line.find(':');
            // Comparing the lengths first keeps name[i] in range below and stops "Host" from
            // matching a longer name. The first matching header wins.
            if (colon != std::string::npos && colon == name.size()) {
                bool same = true;
                for (std::size_t i = 0; i < colon; ++i)
                    same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                       std::tolower(static_cast<unsigned char>(name[i]));
                if (same) {
                    std::size_t v = colon + 1;
                    while (v < line.size() && line[v] == ' ') ++v;
                    return line.substr(v);
                }
            }
            at = end;
        }
        return {};
    }
    // The path and query of the request line.
    std::string Target() const {
        const std::string line = Line();
        const std::size_t a = line.find(' '), b = line.rfind(' ');
        // Takes what lies between the first and the last space: "GET /a?b=1 HTTP/1.1" has them at
        // 3 and 10, which gives the 6 characters "/a?b=1". With no space, or just one, the result
        // is empty.
        return a == std::string::npos || b <= a ? std::string() : line.substr(a + 1, b - a - 1);
    }
};

class TServer {
public:
    using THandler = std::function<TReply(const TRequest&)>;

    // When bind or listen fails, the constructor returns early: Port() stays 0 and no thread runs.
    explicit TServer(THandler handler) : FHandler(std::move(handler)) {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so servers can run side by side. getsockname
        // below finds out which one it was.
        address.sin_port = 0;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListen, 8) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    // The order matters: the flag lets Run end, the join waits for it, and only then is the socket
    // closed that Run polls. A handler still at work delays the join until it returns.
    ~TServer() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FListen >= 0) ::close(FListen);
    }
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    int Port() const { return FPort; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    // Returns a copy made under the lock, so the caller can go through it while the server thread
    // appends more.
    std::vector<TRequest> Requests() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FRequests;
    }

private:
    bool Stopping() const { return FStop.load(); }

    // Waits in steps of 10 ms so that a long delay does not hold up the destructor.
    void Sleep(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!Stopping() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // False when the peer went away.
    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            // send may take only part of the data, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that
            // would end the test process.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Serve(int fd) {
        std::string head;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (head.find("\r\n\r\n") == std::string::npos) {
            // A client that sends no complete head within 10 seconds, or too much of one, is
            // dropped without an answer and without an entry in Requests(). The size is tested
            // before each recv, so head can pass 65536 by up to one buffer.
            if (Stopping() || std::chrono::steady_clock::now() > deadline || head.size() > 65536) return;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Keeps the line end of the last header but not the blank line. Whatever was received
        // behind the head is dropped, and a request body is not waited for.
        TRequest request{head.substr(0, head.find("\r\n\r\n") + 2), std::chrono::steady_clock::now()};
        {
            std::lock_guard<std::mutex> lock(FMutex);
            // Recorded before the handler runs, so a request that is stalled or cut off is listed
            // too. The lock is released before the handler is called, which may therefore call
            // Requests() itself.
            FRequests.push_back(request);
        }
        const TReply reply = FHandler(request);
        if (reply.StallMs > 0) {
            // Until the time is up or the client gives up and closes.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.StallMs);
            while (!Stopping() && std::chrono::steady_clock::now() < until) {
                pollfd p{fd, POLLIN, 0};
                // Bytes that arrive during the stall are thrown away; a recv result of 0 or less
                // means the client is gone and ends the wait early.
                if (::poll(&p, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.Status) + ' ' + reply.Reason + "\r\n";
        for (const std::string& h : reply.Headers) out += h + "\r\n";
        if (reply.ContentLength) out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        // 0 needs its own branch: the loop below advances by ChunkBytes and would never get past
        // the first position.
        if (reply.ChunkBytes == 0) {
            out += reply.Body;
            SendAll(fd, out.data(), out.size());
            return;
        }
        if (!SendAll(fd, out.data(), out.size())) return;
        // A body of 10 bytes with ChunkBytes 4 goes out as 4, 4 and 2. The delay also follows the
        // last piece, so the connection closes that much later.
        for (std::size_t at = 0; at < reply.Body.size() && !Stopping(); at += reply.ChunkBytes) {
            const std::size_t n = std::min(reply.ChunkBytes, reply.Body.size() - at);
            if (!SendAll(fd, reply.Body.data() + at, n)) return;
            Sleep(reply.ChunkDelayMs);
        }
    }

    void Run() {
        while (!Stopping()) {
            pollfd p{FListen, POLLIN, 0};
            // The 50 ms limit lets the loop look at the stop flag even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(FListen, nullptr, nullptr);
            if (fd < 0) continue;
            Serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    THandler FHandler;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    mutable std::mutex FMutex;
    std::vector<TRequest> FRequests;
};

}  // namespace loopback

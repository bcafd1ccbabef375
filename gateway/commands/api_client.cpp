/*
 * Resolves the host and connects to the first address that accepts. It then sends one HTTP/1.1
 * request carrying a bearer token and Connection: close, reads until the server closes, and splits
 * the answer into status and body. The socket sits in a unique_ptr with CloseSocket, so every
 * throw after connecting still closes it. Send and receive time out after kAnswerWaitSeconds,
 * which bounds how long a silent gateway can hold the command.
 */
#include "api_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace xk83t_host {

namespace {

// Longer than the API waits for a write's outcome before it answers 202.
constexpr int kAnswerWaitSeconds = 15;

// Owns both the descriptor and the heap int that carries it.
struct CloseSocket {
    void operator()(const int* fd) const
    {
        close(*fd);
        delete fd;
    }
};

int connected_socket(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0)
        throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
    std::string why = "no address";
    int fd = -1;
    // Stops at the first address that connects; why keeps the last connect error for the message.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        timeval wait{kAnswerWaitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        throw std::runtime_error("cannot reach the gateway at " + host + ":" + std::to_string(port) + ": " + why);
    return fd;
}

}  // namespace

ApiAnswer api_request(const std::string& host, int port, const std::string& method, const std::string& target,
                      const std::string& token, const std::string& body)
{
    const std::unique_ptr<int, CloseSocket> fd(new int(connected_socket(host, port)));
    // An IPv6 literal holds colons and is bracketed: host ::1 with port 8080 gives [::1]:8080.
    const std::string host_field = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                   std::to_string(port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host_field +
                          "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE; a partial send resumes
        // from sent.
        const ssize_t n = send(*fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error(std::string("sending to the gateway failed: ") + std::strerror(errno));
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(*fd, buffer, sizeof buffer, 0);
        // An interrupted read is retried; a timeout arrives as n < 0 with another errno and
        // throws.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error(std::string("the gateway's answer did not come: ") + std::strerror(errno));
        if (n == 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    // "HTTP/1.1 200 OK\r\n...\r\n\r\nBODY"
    const std::size_t head_end = answer.find("\r\n\r\n");
    // At least 12 bytes are required, the length of "HTTP/1.1 200".
    if (answer.compare(0, 5, "HTTP/") != 0 || answer.size() < 12 || head_end == std::string::npos)
        throw std::runtime_error("the gateway at " + host_field + " answered no HTTP");
    ApiAnswer result;
    // The status is read after the first space: "HTTP/1.1 202 Accepted" gives 202.
    result.status = std::atoi(answer.c_str() + answer.find(' ') + 1);
    result.body = answer.substr(head_end + 4);
    return result;
}

}  // namespace xk83t_host

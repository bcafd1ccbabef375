#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace xk83t_http_test {

std::string HttpResult::header(const std::string& name) const
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string all = lower(headers);
    const auto at = all.find("\r\n" + lower(name) + ":");
    if (at == std::string::npos)
        return {};
    const auto start = headers.find_first_not_of(' ', at + name.size() + 3);
    return headers.substr(start, headers.find("\r\n", start) - start);
}

RawConnection::RawConnection(int port, const std::string& source)
{
    int connected = -1;
    if (source == "::1") {
        fd_ = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        connected = fd_ < 0 ? -1 : connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (fd_ < 0 || inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            throw std::runtime_error("cannot send from " + source);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawConnection::~RawConnection()
{
    if (fd_ >= 0)
        close(fd_);
}

void RawConnection::send(const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void RawConnection::finish_sending()
{
    shutdown(fd_, SHUT_WR);
}

bool RawConnection::read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done(received_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return done(received_);
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

HttpResult http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                        const std::vector<std::string>& headers, const std::string& source)
{
    RawConnection c(port, source);
    std::string request = method + " " + target + " HTTP/1.1\r\n";
    const auto given = [&](const std::string& name) {
        for (const std::string& h : headers)
            if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 &&
                h[name.size()] == ':')
                return true;
        return false;
    };
    if (!given("Host"))
        request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST" && !given("Content-Type"))
        request += "Content-Type: application/json\r\n";
    request += "Connection: close\r\n";
    for (const std::string& h : headers)
        request += h + "\r\n";
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    c.send(request);
    c.read_until([](const std::string&) { return false; }, std::chrono::seconds(10));
    HttpResult result;
    const std::string& all = c.received();
    const auto end = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return result;
    result.status = std::stoi(all.substr(9, 3));
    result.headers = all.substr(0, end + 2);
    result.body = all.substr(end + 4);
    return result;
}

}  // namespace xk83t_http_test

#pragma once

// A plain HTTP/1.1 client for the web server's tests: one request per
// connection, read until the server closes it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace xk83t_http_test {

struct HttpResult {
    int status = 0;  // 0: no answer
    std::string headers;
    std::string body;

    std::string header(const std::string& name) const;
};

// Sends Host: 127.0.0.1:PORT and, with a POST, Content-Type: application/json
// unless headers name their own.
HttpResult http_request(int port, const std::string& method, const std::string& target, const std::string& body = {},
                        const std::vector<std::string>& headers = {}, const std::string& source = "127.0.0.1");
inline HttpResult http_get(int port, const std::string& target)
{
    return http_request(port, "GET", target);
}

// A connection to port, open until destroyed; what the tests need to play
// slow clients and to read the live stream.
class RawConnection {
public:
    // source: the loopback address it comes from, to play another client;
    // "::1" connects over IPv6.
    explicit RawConnection(int port, const std::string& source = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(const std::string& text);
    // Says it will send nothing more (half-closes), and goes on reading.
    void finish_sending();
    // Reads until done(received so far) holds or the time is up; what was read.
    bool read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit);
    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};

}  // namespace xk83t_http_test

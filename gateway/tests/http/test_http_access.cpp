// Who reaches the web server: the IPv6 loopback when it listens there, and
// an address that asks too often is told to wait (429) while polling goes
// on.

#include "http_client.h"
#include "web_host.h"

#include <json/reader.h>
#include <json/writer.h>

#include <web/http_server.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace xk83t_http_test;
using namespace std::chrono_literals;

namespace {


TEST(HttpAccess, TheIpv6LoopbackIsServed)
{
    xk83t_e2e::ScratchDir dir;
    if (!xk83t_host::web_server_has_ipv6()) {
        // The library cannot listen on IPv6: the host says so at start,
        // naming the address, instead of failing to listen.
        const xk83t_e2e::RunResult run = xk83t_e2e::run_program(
            {XK83T_HOST_EXE, "poll", "--tcp", "127.0.0.1:1", "--http", "[::1]:0", "--cycles", "1"}, 20s, dir, "host");
        EXPECT_NE(run.code, 0) << run.out << run.err;
        EXPECT_NE(run.err.find("--http: ::1 is an IPv6 address, and this host's web server library (civetweb) "
                               "is built without IPv6"),
                  std::string::npos)
            << run.out << run.err;
        return;
    }
    WebHost host(dir, {}, {"--http", "[::1]:0"});
    EXPECT_NE(host.output().find("web page: http://[::1]:" + std::to_string(host.port()) + "/"), std::string::npos)
        << host.output();
    RawConnection c(host.port(), "::1");
    c.send("GET /api/devices HTTP/1.1\r\nHost: [::1]:" + std::to_string(host.port()) +
           "\r\nConnection: close\r\n\r\n");
    c.read_until([](const std::string&) { return false; }, 10s);
    const std::string& answer = c.received();
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(xk83t_e2e::parse_json(answer.substr(answer.find("\r\n\r\n") + 4))["devices"][0]["data_id"].asUInt(), 1u) << answer;
}

// The limit is 50 requests a second with bursts of 200: one after another
// as fast as they go, the burst is answered and then some are refused,
// with a message and when to try again.
TEST(HttpAccess, TooManyRequestsFromOneAddressAreRefusedWith429)
{
    xk83t_e2e::ScratchDir dir;
    WebHost host(dir);
    ASSERT_TRUE(host.wait_for_cycles(1, 20s)) << host.output();
    std::vector<int> statuses;
    HttpResult refused;
    while (refused.status == 0 && statuses.size() < 2000) {
        const HttpResult r = http_get(host.port(), "/api/devices");
        statuses.push_back(r.status);
        if (r.status == 429)
            refused = r;
    }
    ASSERT_EQ(refused.status, 429) << "2000 requests in a row were all answered";
    EXPECT_GE(statuses.size(), 150u) << "refused within the burst";
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i)
        ASSERT_EQ(statuses[i], 200) << "request " << i;
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_FALSE(xk83t_e2e::parse_json(refused.body)["error"].asString().empty()) << refused.body;

    // The refusal is for that address and for a moment: polling went on.
    const unsigned long before = [&] {
        unsigned long c = 0;
        EXPECT_TRUE(xk83t_e2e::wait_until([&] { return (c = host.cycles()) > 0; }, 10s));
        return c;
    }();
    EXPECT_TRUE(host.wait_for_cycles(before + 2, 10s));
}

}  // namespace

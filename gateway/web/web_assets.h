#pragma once

// The page's files, compiled into the program from gateway/web/page/.

#include <cstddef>
#include <string>

namespace xk83t_host {

struct WebAsset {
    const char* path;  // as requested: "/", "/app.js"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

// Nothing for a path that is not one of them.
const WebAsset* find_web_asset(const std::string& path);

}  // namespace xk83t_host

#pragma once

// Reading one JSON object of a configuration file field by field: each
// field is checked for its type and named in the message when it is wrong,
// and a key the reader never asked for (a typo, most often) is refused.

#include <json/value.h>

#include <set>
#include <string>

namespace xk83t_host {

class JsonFields {
public:
    // where names the object in messages ("device 2"); throws
    // std::runtime_error when object is not an object.
    JsonFields(const Json::Value& object, std::string where);

    bool has(const char* key);
    const Json::Value& raw(const char* key);
    std::string text(const char* key, const std::string& otherwise);
    long long whole(const char* key, long long otherwise, long long low, long long high);
    double number(const char* key, double otherwise);
    bool flag(const char* key, bool otherwise);

    // Throws naming the first key none of the calls above asked for.
    void refuse_unknown() const;
    [[noreturn]] void refuse(const char* key, const std::string& why) const;

private:
    const Json::Value& object_;
    std::string where_;
    std::set<std::string> known_;
};

}  // namespace xk83t_host

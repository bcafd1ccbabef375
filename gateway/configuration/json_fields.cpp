/*
 * Wraps one JSON object with a label naming where it sits in the file. Each accessor marks its key
 * as known, returns the fallback when the key is absent, and checks the type and range. On a
 * mismatch it throws with the label and key. refuse_unknown then rejects any key no accessor
 * touched, so it must be called after all reads.
 */
#include "json_fields.h"

#include <stdexcept>

namespace xk83t_host {

JsonFields::JsonFields(const Json::Value& object, std::string where) : object_(object), where_(std::move(where))
{
    if (!object_.isObject())
        throw std::runtime_error(where_ + " must be an object");
}

bool JsonFields::has(const char* key)
{
    known_.insert(key);
    return object_.isMember(key);
}

const Json::Value& JsonFields::raw(const char* key)
{
    known_.insert(key);
    return object_[key];
}

void JsonFields::refuse(const char* key, const std::string& why) const
{
    throw std::runtime_error(where_ + ": \"" + key + "\" " + why);
}

std::string JsonFields::text(const char* key, const std::string& otherwise)
{
    if (!has(key))
        return otherwise;
    if (!object_[key].isString())
        refuse(key, "must be a text");
    return object_[key].asString();
}

long long JsonFields::whole(const char* key, long long otherwise, long long low, long long high)
{
    if (!has(key))
        return otherwise;
    const Json::Value& v = object_[key];
    // A fractional value such as 2.5, or any non-number, is refused as not whole.
    if (!v.isIntegral() || (v.isDouble() && v.asDouble() != static_cast<double>(v.asLargestInt())))
        refuse(key, "must be a whole number");
    // A value above the signed 64-bit range maps to high + 1, so it fails the range check instead
    // of wrapping through asLargestInt.
    const long long value = v.isUInt64() && !v.isInt64() ? high + 1LL : v.asLargestInt();
    if (value < low || value > high)
        refuse(key, "must be from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

double JsonFields::number(const char* key, double otherwise)
{
    if (!has(key))
        return otherwise;
    if (!object_[key].isNumeric())
        refuse(key, "must be a number");
    return object_[key].asDouble();
}

bool JsonFields::flag(const char* key, bool otherwise)
{
    if (!has(key))
        return otherwise;
    if (!object_[key].isBool())
        refuse(key, "must be true or false");
    return object_[key].asBool();
}

void JsonFields::refuse_unknown() const
{
    // A key counts as known only once has, raw or a typed accessor has asked for it, whether or
    // not it was present.
    for (const std::string& key : object_.getMemberNames())
        if (!known_.count(key))
            throw std::runtime_error(where_ + ": unknown key \"" + key + "\"");
}

}  // namespace xk83t_host

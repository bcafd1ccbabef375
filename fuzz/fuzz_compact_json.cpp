// The document writer against Json::FastWriter, byte for byte, on values
// built from the input: reals of any bit pattern, integers at their limits,
// texts of any bytes (malformed UTF-8 included), nested arrays and objects,
// and an object whose keys include some of the lasting names.

#include "fuzz_input.h"

#include <control/compact_json.h>

#include <json/writer.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<std::string>& lasting_names()
{
    static const std::vector<std::string> names = {"A01电压", "AlertArray", "B2开关告警状态", "x", "环境温度"};
    return names;
}

const xk83t::QuotedKeys& lasting_keys()
{
    // Built once from the same names make_value uses, so the views point into strings that live
    // for the whole run.
    static const xk83t::QuotedKeys keys = [] {
        std::vector<std::string_view> views(lasting_names().begin(), lasting_names().end());
        return xk83t::QuotedKeys(views);
    }();
    return keys;
}

Json::Value make_value(xk83t_fuzz::FuzzInput& in, int depth)
{
    const std::uint8_t kind = in.take<std::uint8_t>();
    // kind % 9 picks one of nine shapes: a kind byte of 16 gives 7, an array.
    switch (kind % 9) {
    case 0: return Json::Value();
    case 1: return Json::Value(in.take<double>());
    case 2: return Json::Value(static_cast<Json::Int64>(in.take<std::int64_t>()));
    case 3: return Json::Value(static_cast<Json::UInt64>(in.take<std::uint64_t>()));
    case 4: return Json::Value(in.take<std::uint8_t>() & 1);
    case 5: {
        const std::string text = in.take_text(in.take<std::uint8_t>() % 24);
        return Json::Value(text.data(), text.data() + text.size());
    }
    // Reads an int32 as hundredths in float and widens it, so 1234 gives the double nearest the
    // float nearest 12.34, whose shortest text has many digits.
    case 6: return Json::Value(static_cast<double>(static_cast<float>(in.take<std::int32_t>()) / 100.0f));
    case 7:
    case 8: {
        // A container below depth 3 becomes null, which bounds both the recursion and the output.
        if (depth > 3)
            return Json::Value();
        Json::Value container(kind % 9 == 7 ? Json::arrayValue : Json::objectValue);
        const int members = in.take<std::uint8_t>() % 8;
        // The loop also ends when the input runs out, so a container may hold fewer members than
        // it drew.
        for (int i = 0; i < members && !in.empty(); ++i) {
            if (container.isArray()) {
                container.append(make_value(in, depth + 1));
                continue;
            }
            const std::uint8_t key_kind = in.take<std::uint8_t>();
            // Only the top-level object takes lasting names, as StaticString keys, so the writer's
            // match by key address is exercised. A key_kind of 6 picks name 6 / 3 % 5 = 2.
            if (depth == 0 && key_kind % 3 == 0) {
                const std::string& name = lasting_names()[key_kind / 3 % lasting_names().size()];
                container[Json::StaticString(name.c_str())] = make_value(in, depth + 1);
            } else {
                const std::string key = in.take_text(key_kind % 12);
                container[key] = make_value(in, depth + 1);
            }
        }
        return container;
    }
    }
    return Json::Value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    xk83t_fuzz::FuzzInput in(data, size);
    const Json::Value value = make_value(in, 0);
    // The output starts as a cleared string that has held text, the way DocumentText::of passes
    // it.
    std::string ours = "kept";
    ours.clear();
    xk83t::append_compact_json(value, ours, lasting_keys());
    const std::string theirs = Json::FastWriter().write(value);
    // Any byte that differs from FastWriter's output, including the line feed it ends with, aborts
    // the run.
    if (ours != theirs)
        std::abort();
    return 0;
}

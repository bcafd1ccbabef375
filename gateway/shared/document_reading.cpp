#include "document_reading.h"

#include "json_text.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace xk83t_host {

namespace {

// jsoncpp's own limit on nesting: text nested deeper is not a document.
constexpr unsigned kMaxDepth = 1000;

// The text as jsoncpp reads it: numbers correctly rounded (RapidJSON's
// quick reading may miss by a bit), a comma before a closing bracket
// allowed, whatever follows the document ignored; iterative, so that
// nesting costs no stack. (jsoncpp also takes comments, and writes them
// back into the member they follow; the plug-in writes none.)
constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                                rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseTrailingCommasFlag;

// The object's numbers, named from prefix on: "outer.inner". prefix holds
// the enclosing objects' names; members are read without copying their
// keys, as this runs for every member of every cycle.
void append_numbers(const Json::Value& object, std::string& prefix, Readings& out)
{
    if (!object.isObject())
        return;
    const std::size_t length = prefix.size();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* end = nullptr;
        const char* key = it.memberName(&end);
        prefix.append(key, end);
        if (it->isObject()) {
            prefix += '.';
            append_numbers(*it, prefix, out);
        } else if (it->isNumeric() && !it->isBool()) {
            out.emplace_back(signal_id(prefix), it->asDouble());
        }
        prefix.resize(length);
    }
}

// A top-level member as read, before the members are put in order.
struct ReadMember {
    NumberedName name;  // its name's number, and the name as the table keeps it
    DocumentMember::Kind kind = DocumentMember::Kind::Real;
    bool number = false;  // counts as a reading (a real or a whole number)
    double value = 0;
    std::string text;     // Text: the string; Json: its JSON
    Readings nested;      // an object's numbers, named "outer.inner"
};

// jsoncpp writes a nested object or array with its members in its own
// order and its reals in its own way: a rare member (the device's alarm
// list), so it is read again by jsoncpp from its own bytes.
void take_nested(ReadMember& m, std::string_view json)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    reader->parse(json.data(), json.data() + json.size(), &value, &errors);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    m.text = Json::writeString(writer, value);
    std::string name = std::string(m.name.name) + '.';
    append_numbers(value, name, m.nested);
}

// A document's top-level names each thread remembers by place: a few
// times the plug-in's, and no more whatever a text holds.
constexpr std::size_t kNamesRemembered = 4096;

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    Handler(const rapidjson::MemoryStream& stream, std::string_view text, std::vector<ReadMember>& members,
            std::vector<NumberedName>& names_before)
        : stream_(stream), text_(text), members_(members), names_before_(names_before)
    {
    }

    bool Null() { return scalar(DocumentMember::Kind::Json, false, 0, "null"); }
    bool Bool(bool b) { return scalar(DocumentMember::Kind::Json, false, 0, b ? "true" : "false"); }
    bool Int(int i) { return scalar(DocumentMember::Kind::Json, true, i, std::to_string(i)); }
    bool Uint(unsigned u) { return scalar(DocumentMember::Kind::Json, true, u, std::to_string(u)); }
    bool Int64(std::int64_t i)
    {
        return scalar(DocumentMember::Kind::Json, true, static_cast<double>(i), std::to_string(i));
    }
    bool Uint64(std::uint64_t u)
    {
        return scalar(DocumentMember::Kind::Json, true, static_cast<double>(u), std::to_string(u));
    }
    bool Double(double d) { return scalar(DocumentMember::Kind::Real, true, d, std::string()); }
    bool String(const char* s, rapidjson::SizeType length, bool)
    {
        return scalar(DocumentMember::Kind::Text, false, 0, std::string(s, length));
    }
    bool Key(const char* s, rapidjson::SizeType length, bool)
    {
        if (depth_ == 1)
            key_ = name_at(keys_++, std::string_view(s, length));
        return true;
    }
    bool StartObject() { return open(); }
    bool StartArray()
    {
        // An array at the top is not a document.
        return depth_ > 0 && open();
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    // The name of the document's n-th member: the same as the last
    // document's n-th, read on this thread, as a rule, found without
    // taking the names' lock.
    NumberedName name_at(std::size_t n, std::string_view name)
    {
        if (n < names_before_.size() && names_before_[n].name == name)
            return names_before_[n];
        const NumberedName numbered = numbered_name(name);
        if (n >= kNamesRemembered)
            return numbered;
        if (n >= names_before_.size())
            names_before_.resize(n + 1);
        names_before_[n] = numbered;
        return numbered;
    }
    bool scalar(DocumentMember::Kind kind, bool number, double value, std::string text)
    {
        if (depth_ != 1)
            return depth_ > 1;  // inside a nested member: read with it; a bare value is no document
        members_.push_back({key_, kind, number, value, std::move(text), {}});
        return true;
    }
    bool open()
    {
        if (depth_ == kMaxDepth)
            return false;
        // The iterative reader calls before it takes the bracket: the
        // stream is at the one that opens the member here, and at the one
        // that closes it in close().
        if (++depth_ == 2)
            nested_from_ = stream_.Tell();
        return true;
    }
    bool close()
    {
        if (depth_-- == 2) {
            ReadMember m{key_, DocumentMember::Kind::Json, false, 0, {}, {}};
            take_nested(m, text_.substr(nested_from_, stream_.Tell() + 1 - nested_from_));
            members_.push_back(std::move(m));
        }
        return true;
    }

    const rapidjson::MemoryStream& stream_;
    std::string_view text_;
    std::vector<ReadMember>& members_;
    std::vector<NumberedName>& names_before_;
    unsigned depth_ = 0;
    std::size_t keys_ = 0;  // top-level keys so far
    NumberedName key_{};
    std::size_t nested_from_ = 0;
};

}  // namespace

DocumentReading read_document(std::string_view text)
{
    DocumentReading reading;
    // A device's documents have the same members cycle after cycle, and
    // every device's the same names.
    thread_local std::vector<NumberedName> names_before;
    std::vector<ReadMember> read;
    read.reserve(names_before.size());
    rapidjson::MemoryStream stream(text.data(), text.size());
    Handler handler(stream, text, read, names_before);
    rapidjson::Reader reader;
    if (reader.Parse<kReadFlags>(stream, handler).IsError())
        return reading;
    // jsoncpp's order, which is the order the plug-in's text has them in
    // already; of two members of one name the later stays.
    const auto by_name = [](const ReadMember& a, const ReadMember& b) { return a.name.name < b.name.name; };
    if (!std::is_sorted(read.begin(), read.end(), by_name))
        std::stable_sort(read.begin(), read.end(), by_name);
    reading.is_object = true;
    reading.members.reserve(read.size());
    reading.numbers.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (i + 1 < read.size() && read[i + 1].name.id == read[i].name.id)
            continue;
        ReadMember& m = read[i];
        DocumentMember member;
        member.id = m.name.id;
        member.kind = m.kind;
        if (m.number) {
            member.number = static_cast<std::uint32_t>(reading.numbers.size());
            reading.numbers.emplace_back(member.id, m.value);
        }
        if (m.kind != DocumentMember::Kind::Real) {
            member.at = static_cast<std::uint32_t>(reading.texts.size());
            member.length = static_cast<std::uint32_t>(m.text.size());
            reading.texts += m.text;
        }
        reading.numbers.insert(reading.numbers.end(), m.nested.begin(), m.nested.end());
        reading.members.push_back(member);
    }
    return reading;
}

double real_of(const DocumentReading& reading, const DocumentMember& member)
{
    return reading.numbers[member.number].second;
}

std::string_view text_of(const DocumentReading& reading, const DocumentMember& member)
{
    return std::string_view(reading.texts).substr(member.at, member.length);
}

std::string json_of(const DocumentReading& reading, const DocumentMember& member)
{
    switch (member.kind) {
    case DocumentMember::Kind::Real:
        return shortest_json_number(real_of(reading, member));
    case DocumentMember::Kind::Text:
        return quoted_json_string(text_of(reading, member));
    case DocumentMember::Kind::Json:
        break;
    }
    return std::string(text_of(reading, member));
}

std::uint64_t fingerprint_besides(const DocumentReading& reading, SignalId leave_out)
{
    // FNV-1a, 64 bits: the same width on every target, which std::hash is not.
    constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t kPrime = 1099511628211ull;
    std::uint64_t hash = kOffsetBasis;
    const auto add = [&](const void* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * kPrime;
    };
    for (const DocumentMember& member : reading.members) {
        if (member.id == leave_out)
            continue;
        add(&member.id, sizeof member.id);
        add(&member.kind, sizeof member.kind);
        if (member.kind == DocumentMember::Kind::Real) {
            const double value = real_of(reading, member);
            add(&value, sizeof value);
        } else {
            const std::string_view text = text_of(reading, member);
            const std::uint32_t length = member.length;  // the bytes read back one way only
            add(&length, sizeof length);
            add(text.data(), text.size());
        }
    }
    return hash;
}

const DocumentMember* find_member(const DocumentReading& reading, std::string_view name)
{
    const auto found = std::lower_bound(
        reading.members.begin(), reading.members.end(), name,
        [](const DocumentMember& m, std::string_view n) { return std::string_view(signal_name(m.id)) < n; });
    return found != reading.members.end() && signal_name(found->id) == name ? &*found : nullptr;
}

std::optional<std::string_view> string_member(const DocumentReading& reading, std::string_view name)
{
    const DocumentMember* m = find_member(reading, name);
    if (!m || m->kind != DocumentMember::Kind::Text)
        return std::nullopt;
    return text_of(reading, *m);
}

std::optional<double> number_member(const DocumentReading& reading, std::string_view name)
{
    const DocumentMember* m = find_member(reading, name);
    if (!m || m->number == DocumentMember::kNoNumber)
        return std::nullopt;
    return real_of(reading, *m);
}

Readings numeric_members(const Json::Value& document)
{
    Readings readings;
    std::string name;
    append_numbers(document, name, readings);
    return readings;
}

std::string quoted_json_string(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\b':
            quoted += "\\b";
            break;
        case '\f':
            quoted += "\\f";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace xk83t_host

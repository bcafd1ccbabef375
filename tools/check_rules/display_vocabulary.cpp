/*
 * Learns the display document's top-level member names by running the plug-in itself. A device is
 * built from the providers, fed an all-zero cached record, and asked for its document text, which
 * is then parsed as JSON. Any failed step returns nothing and puts the reason in why, so a caller
 * never gets a partial vocabulary.
 */
#include "display_vocabulary.h"

#include <acquisition/record.h>
#include <provider/get_providers.h>
#include <toolkit/document_text.h>
#include <toolkit/plugin_device.h>

#include <json/reader.h>

#include <memory>
#include <vector>

namespace xk83t_check_rules {

std::optional<Vocabulary> display_vocabulary(std::string& why)
{
    const xk83t_toolkit::DevicePtr device = xk83t_toolkit::create_device(get_providers());
    if (!device) {
        why = "the plug-in offers no device";
        return std::nullopt;
    }
    // A device without settings evaluates no rules, so the document holds
    // only what the builder writes.
    std::vector<unsigned char> record(xk83t::kRecordSize, 0);
    // Only a return of 1 counts as acceptance; any other answer stops here.
    if (device->LoadFromCache(record.data(), static_cast<int>(record.size())) != 1) {
        why = "the plug-in refused a cached record";
        return std::nullopt;
    }

    std::vector<char> buffer;
    const auto text = xk83t_toolkit::fetch_document_text(*device, buffer);
    if (!text || text->empty()) {
        why = "the plug-in answered the document-text request with no document";
        return std::nullopt;
    }

    Json::Value document;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text->data(), text->data() + text->size(), &document, &errors) || !document.isObject()) {
        why = "the display document is not a JSON object";
        return std::nullopt;
    }
    Vocabulary vocabulary;
    for (auto it = document.begin(); it != document.end(); ++it)
        vocabulary.members[it.name()] = it->isNumeric();
    return vocabulary;
}

}  // namespace xk83t_check_rules

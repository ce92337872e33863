#include "device/text_sources.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "loader/encoded_container.h"
#include "loader/owners.h"
#include "output/input_file.h"

namespace ovel::tools {
namespace {

// The reader's element state, and the run of text under way.
struct Pass {
    XML_Parser parser = nullptr;
    std::string file;
    bool encoded = false;
    TextSources* sources = nullptr;
    std::string element;
    std::string attribute;
    std::vector<TextRun>* run_list = nullptr;  // the key of the run under way, or null
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* pass = static_cast<Pass*>(data);
    // Text of the element this one is a child of: white space that lays out the document.
    if (pass->run_list != nullptr) pass->run_list->back().container = true;
    pass->run_list = nullptr;
    pass->element = name;
    if (attributes != nullptr && attributes[0] != nullptr) {
        const XML_Char** last = attributes;
        while (last[2] != nullptr) last += 2;
        pass->attribute = last[1];
    }
}

void XMLCALL OnEnd(void* data, const XML_Char* /*name*/) {
    auto* pass = static_cast<Pass*>(data);
    pass->run_list = nullptr;
    pass->element.clear();
    pass->attribute.clear();
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    auto* pass = static_cast<Pass*>(data);
    if (pass->element.empty()) return;
    if (pass->run_list == nullptr) {
        const std::string key =
            pass->attribute.empty() ? pass->element : pass->element + "," + pass->attribute;
        pass->run_list = &(*pass->sources)[key];
        TextRun run;
        run.file = pass->file;
        run.line = XML_GetCurrentLineNumber(pass->parser);
        run.encoded = pass->encoded;
        pass->run_list->push_back(std::move(run));
    }
    pass->run_list->back().text.append(text, static_cast<size_t>(length));
}

// The XML text of the file as the reader parsed it: the bytes of a plain file, the decoded text
// (up to its first zero byte) of an encoded one.
bool DocumentText(const std::string& bytes, bool encoded, std::string* text) {
    if (!encoded) {
        *text = bytes;
        return true;
    }
    const ScopedStream stream = OpenMemoryStream(bytes);
    if (!stream) return false;
    std::vector<char> decoded(loader::kDecodedTextSize);
    size_t length = 0;
    if (loader::DecodeFeatureStream(stream.get(), decoded.data(), &length) !=
        loader::DecodeStatus::kOk) {
        return false;
    }
    text->assign(decoded.data(), strnlen(decoded.data(), length));
    return true;
}

void MapFile(const LoadEvent& event, TextSources* sources) {
    std::string bytes;
    std::string error;
    if (!event.opened || !ReadInput(HostPath(*event.opened), &bytes, &error)) return;
    std::string text;
    if (!DocumentText(bytes, event.result.encoded, &text)) return;
    const loader::ScopedParser parser(XML_ParserCreate(nullptr));
    if (!parser) return;
    Pass pass;
    pass.parser = parser.get();
    pass.file = *event.opened;
    pass.encoded = event.result.encoded;
    pass.sources = sources;
    XML_SetUserData(parser.get(), &pass);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    // A document that breaks still stored what came before the break, as here.
    XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
}

}  // namespace

TextSources FindTextSources(const LoadRecord& record, loader::TableSlot slot) {
    TextSources sources;
    for (const LoadEvent& event : record.events) {
        if (event.kind == LoadEvent::Kind::kEmptied && slot == loader::TableSlot::kSlot1) {
            sources.clear();
        } else if (event.kind == LoadEvent::Kind::kRead && event.slot == slot) {
            MapFile(event, &sources);
        }
    }
    return sources;
}

std::set<std::string> TagsThatFind(const OvelFeatureTable& table, const TextSources& sources) {
    std::set<std::string> tags;
    for (const auto& entry : table) {
        const auto runs = sources.find(entry.first);
        if (runs != sources.end() && !runs->second.empty() &&
            std::all_of(runs->second.begin(), runs->second.end(),
                        [](const TextRun& run) { return run.container; })) {
            continue;
        }
        tags.insert(entry.first);
        const size_t comma = entry.first.find(',');
        if (comma != std::string::npos) tags.insert(entry.first.substr(0, comma));
    }
    return tags;
}

}  // namespace ovel::tools

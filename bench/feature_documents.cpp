/*
 * Generates XML feature text from fixed seeds and counts elements with expat. The generators
 * append to one string, and the helpers that make random choices share one Random by reference, so
 * the order of draws decides the bytes: adding, removing or moving a single draw changes
 * everything generated after it. Random content stops short of the requested size, and filler then
 * brings the document to its exact length. Text is appended without escaping, so the word tables
 * must hold only characters that are valid in XML as they stand.
 */
#include "feature_documents.h"

#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>

namespace ovel::bench {
namespace {

// splitmix64: tiny, and its output is the same everywhere (the standard distributions are not).
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t Next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The bound must not be zero. Results run from 0 to bound - 1.
    size_t Below(size_t bound) { return static_cast<size_t>(Next() % bound); }
    // Percent(70) is true for draws 0 to 69. One draw is used up whatever the outcome.
    bool Percent(unsigned percent) { return Below(100) < percent; }

    template <size_t N>
    const char* Pick(const char* const (&words)[N]) {
        // N comes from the array's type, so the index stays in range when words are added, though
        // adding one changes the generated documents.
        return words[Below(N)];
    }

  private:
    uint64_t state_;
};

const char* const kAreas[] = {"Call",    "Message", "Camera",   "Setting",  "Network",
                              "Display", "Audio",   "Browser",  "Contact",  "Clock",
                              "Wifi",    "Gallery", "Email",    "Calendar", "Keyboard",
                              "Home",    "Radio",   "Location", "Lock",     "Gps",
                              "Nfc",     "Ims",     "Sim",      "Usb",      "Bluetooth"};
const char* const kVerbs[] = {"Enable", "Disable", "Config", "Support", "Show",  "Hide",   "Use",
                              "Set",    "Block",   "Def",    "Replace", "Allow", "Display"};
const char* const kNouns[] = {
    "Menu",    "Popup",  "Icon",   "Limit",   "Timer", "Mode",   "Option", "Tone",      "Volume",
    "List",    "Banner", "Badge",  "Roaming", "Mail",  "Signal", "Dialog", "Widget",    "Alert",
    "Profile", "Number", "Code",   "Url",     "Name",  "Type",   "Level",  "Delay",     "Size",
    "Count",   "Format", "Policy", "Key",     "Tab",   "Cache",  "Sync",   "Indicator", "Account"};
const char* const kWords[] = {"the",     "default", "network", "user",   "device", "menu",
                              "service", "number",  "is",      "shown",  "when",   "not",
                              "roaming", "and",     "all",     "screen", "of",     "settings"};
const char* const kGroupKinds[] = {"Apn", "Bookmark", "Ringtone", "Shortcut", "Contact"};
const char* const kFields[] = {"Name", "Type", "Address", "Port",  "User",  "Protocol",
                               "Mcc",  "Mnc",  "Auth",    "Proxy", "Title", "Url"};
const char* const kNetworks[] = {"NET01", "NET02", "NET03", "NET04", "NET05", "NET06"};

// Gives names such as Call_EnableMenu or Call_EnableMenuIcon. Names are not checked for repeats,
// so a document can hold the same one twice.
void AppendFeatureName(Random& random, std::string& out) {
    out += random.Pick(kAreas);
    out += '_';
    out += random.Pick(kVerbs);
    out += random.Pick(kNouns);
    if (random.Percent(70)) out += random.Pick(kNouns);
}

void AppendSentence(Random& random, std::string& out, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        // The ampersand is written as an entity reference because a bare one would make the
        // document malformed.
        if (i > 0) out += random.Percent(8) ? " &amp; " : " ";
        out += random.Pick(kWords);
    }
    if (random.Percent(30)) out += " &lt;1&gt;";
}

// The value of one feature; empty for an element without text.
std::string FeatureValue(Random& random) {
    std::string value;
    // One draw picks the kind by cumulative bounds: 44 in 100 are booleans, 18 numbers, 14 noun
    // pairs, 8 network lists, 11 sentences, and the remaining 5 have no text.
    const size_t kind = random.Below(100);
    if (kind < 44) {
        // TRUE is listed twice, so it comes up in two of five draws.
        const char* const kBooleans[] = {"TRUE", "FALSE", "true", "false", "TRUE"};
        value = random.Pick(kBooleans);
    } else if (kind < 62) {
        value = std::to_string(random.Percent(70) ? random.Below(100) : random.Below(100000));
    } else if (kind < 76) {
        value = random.Pick(kNouns);
        value += random.Pick(kNouns);
    } else if (kind < 84) {
        // The count is drawn once, in the initializer, and gives 2 to 6 networks, which may
        // repeat.
        for (size_t i = 0, n = 2 + random.Below(5); i < n; ++i) {
            if (i > 0) value += ',';
            value += random.Pick(kNetworks);
        }
    } else if (kind < 95) {
        AppendSentence(random, value, 5 + random.Below(14));
    }  // else: no text
    return value;
}

void AppendFeature(Random& random, std::string& out, const char* indent) {
    std::string name;
    AppendFeatureName(random, name);
    const std::string value = FeatureValue(random);
    out += indent;
    out += '<';
    out += name;
    if (random.Percent(10)) {
        // A network variant: only the last attribute enters the key.
        if (random.Percent(30)) out += " index=\"" + std::to_string(random.Below(4)) + "\"";
        out += " network=\"";
        out += random.Pick(kNetworks);
        out += '"';
    }
    // An empty value becomes a self-closing tag in 60 of 100 cases and otherwise a start and end
    // tag with nothing between. The extra draw happens only for empty values.
    if (value.empty() && random.Percent(60)) {
        out += "/>\n";
        return;
    }
    out += '>';
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

// A group of records, as for access points or bookmarks: the first child inherits the group's
// attribute value, later children with the same names in every group append to one value.
void AppendGroup(Random& random, std::string& out) {
    const char* kind = random.Pick(kGroupKinds);
    out += "    <";
    out += kind;
    out += "List>\n";
    // Both loop limits are drawn once, before their loops start: 1 to 4 records, each with 3 to 7
    // fields. Field names are picked independently, so one record can repeat a name.
    for (size_t record = 0, records = 1 + random.Below(4); record < records; ++record) {
        out += "        <";
        out += kind;
        out += " id=\"" + std::to_string(random.Below(50)) + "\">\n";
        for (size_t field = 0, fields = 3 + random.Below(5); field < fields; ++field) {
            const char* name = random.Pick(kFields);
            out += "            <";
            out += name;
            out += '>';
            out += random.Pick(kNouns);
            out += std::to_string(random.Below(1000));
            out += "</";
            out += name;
            out += ">\n";
        }
        out += "        </";
        out += kind;
        out += ">\n";
    }
    out += "    </";
    out += kind;
    out += "List>\n";
}

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr char kRootStart[] = "<FeatureList>\n";
constexpr char kRootEnd[] = "</FeatureList>\n";

// Pads `out` with blanks to `size` bytes, leaving room for the root end tag.
void PadAndClose(std::string& out, size_t size) {
    // sizeof counts the terminating null, so one is taken off: the end tag and its newline are 15
    // bytes.
    const size_t closing = sizeof(kRootEnd) - 1;
    // Comparing the sum avoids unsigned wraparound in the subtraction. Text already too long gets
    // no blanks and ends up larger than the requested size.
    if (out.size() + closing < size) out.append(size - closing - out.size(), ' ');
    out += kRootEnd;
}

}  // namespace

std::string RealisticFeatureDocument() {
    Random random(20240601);
    std::string out;
    out.reserve(kRealisticDocumentSize + 1024);
    out += kDeclaration;
    out += kRootStart;
    out += "    <Version>FL-2024.06-r3</Version>\n    <Country>Freedonia</Country>\n";
    // Stop with room for the longest feature or group, then pad to the exact size.
    const size_t limit = kRealisticDocumentSize - 2048;
    // One pass can add a comment and a group, together under 1.7 KB, so the 2048 bytes held back
    // also leave room for the end tag.
    while (out.size() < limit) {
        if (random.Percent(2)) {
            out += "    <!-- ";
            AppendSentence(random, out, 4);
            out += " -->\n";
        }
        if (random.Percent(2)) {
            AppendGroup(random, out);
        } else {
            AppendFeature(random, out, "    ");
        }
    }
    PadAndClose(out, kRealisticDocumentSize);
    return out;
}

std::string GrowingTextDocument(size_t size) {
    std::string out;
    out.reserve(size);
    out += kDeclaration;
    out += kRootStart;
    out += "<Blob>";
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
    const char kReference[] = "&amp;";
    // The closing tags take 8 + 15 = 23 bytes, which both loops below keep free. With the 59 bytes
    // of opening text, the shortest possible result is 82 bytes.
    const size_t tail = sizeof("</Blob>\n") - 1 + sizeof(kRootEnd) - 1;
    // Each 16 bytes: eleven letters, then one reference.
    size_t letter = 0;
    // The letter counter carries on across rounds, so successive rounds begin with a, l, w and so
    // on. When fewer than 16 bytes remain, the next loop fills them with single letters.
    while (out.size() + 16 + tail <= size) {
        for (int i = 0; i < 11; ++i) out += kLetters[letter++ % 26];
        out += kReference;
    }
    while (out.size() + tail < size) out += kLetters[letter++ % 26];
    out += "</Blob>\n";
    out += kRootEnd;
    return out;
}

std::string ManyElementsDocument(size_t size) {
    Random random(7);
    std::string out;
    out.reserve(size);
    out += kDeclaration;
    out += kRootStart;
    char line[256];
    for (size_t i = 0;; ++i) {
        // Names are distinct, so every element becomes an entry of its own.
        std::string value = FeatureValue(random);
        // Gives every element text, so that none of them depends on how a reader treats an empty
        // element.
        if (value.empty()) value = "1";
        const int length = std::snprintf(line, sizeof(line), "    <Item_%07zu>%s</Item_%07zu>\n", i,
                                         value.c_str(), i);
        // Tested before appending, so an element that does not fit is dropped whole and
        // PadAndClose fills the gap with blanks.
        if (out.size() + static_cast<size_t>(length) + sizeof(kRootEnd) > size) break;
        out.append(line, static_cast<size_t>(length));
    }
    PadAndClose(out, size);
    return out;
}

// Parses the document in one final call while the start handler increments the local count through
// the user data pointer. The root element is counted too. The length is passed as an int, so a
// document must stay below 2 GiB.
long CountElements(const std::string& document) {
    struct ParserFree {
        void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
    };
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return -1;
    long count = 0;
    XML_SetUserData(parser.get(), &count);
    XML_SetStartElementHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char**) {
        ++*static_cast<long*>(data);
    });
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) !=
        XML_STATUS_OK) {
        // The partial count is discarded, since expat reports elements before it reaches the
        // error.
        return -1;
    }
    return count;
}

}  // namespace ovel::bench

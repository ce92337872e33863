#include "output/report.h"

#include <algorithm>

#include "output/escape.h"

namespace ovel::tools {
namespace {

const char* FormatName(Format format) {
    switch (format) {
        case Format::kText:
            return "text";
        case Format::kJson:
            return "json";
        case Format::kCsv:
            return "csv";
        case Format::kHtml:
            return "html";
    }
    return "text";
}

// A cell as the text format shows it: texts escaped to one line, the rest as in JSON.
std::string CellText(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::kNull:
            return "";
        case Value::Kind::kText:
            return EscapeText(value.text());
        case Value::Kind::kBool:
        case Value::Kind::kNumber:
            return value.text();
        case Value::Kind::kList:
        case Value::Kind::kRecord:
            break;
    }
    return value.Json();
}

// Columns on a terminal: one a code point, so that UTF-8 text lines up.
size_t Width(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvCell(const Value& value) {
    return CsvField(value.kind() == Value::Kind::kText ? value.text() : CellText(value));
}

std::string HtmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `items` as a JSON array or object, one a line, or on one line with `one_line`.
std::string JoinJson(const std::vector<std::string>& items, bool object, bool one_line) {
    const char* open = object ? "{" : "[";
    const char* close = object ? "}" : "]";
    if (items.empty()) return std::string(open) + close;
    std::string out = open;
    for (size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? (one_line ? "" : "\n  ") : (one_line ? ", " : ",\n  ")) + items[i];
    }
    return out + (one_line ? "" : "\n") + close;
}

// Row `row`'s cell of column `column`: every row has one a column, a short row nulls for the
// rest and a long one no more.
const Value& CellOf(const std::vector<Value>& row, size_t column) {
    static const Value kNone;
    return column < row.size() ? row[column] : kNone;
}

}  // namespace

Format ParseFormat(const std::string& command, const CommandArguments& arguments,
                   const std::vector<Format>& allowed) {
    if (!arguments.Has("--format")) return allowed.front();
    const std::string text = arguments.Get("--format");
    std::string listed;
    for (const Format format : allowed) {
        if (text == FormatName(format)) return format;
        listed += (listed.empty() ? "" : "|") + std::string(FormatName(format));
    }
    // As ParseChoice() words it.
    throw UsageError(command, "--format '" + text + "': expected " + listed);
}

Value& Value::Field(std::string name, Value value) {
    names_.push_back(std::move(name));
    items_.push_back(std::move(value));
    return *this;
}

Value& Value::Push(Value item) {
    items_.push_back(std::move(item));
    return *this;
}

std::string Value::Json() const {
    switch (kind_) {
        case Kind::kNull:
            return "null";
        case Kind::kBool:
        case Kind::kNumber:
            return text_;
        case Kind::kText:
            return JsonString(text_);
        case Kind::kList:
        case Kind::kRecord:
            break;
    }
    std::vector<std::string> parts;
    for (size_t i = 0; i < items_.size(); ++i) {
        parts.push_back(kind_ == Kind::kRecord ? JsonString(names_[i]) + ": " + items_[i].Json()
                                               : items_[i].Json());
    }
    return JoinJson(parts, kind_ == Kind::kRecord, true);
}

void Report::Add(std::string name, Value value, std::string text, bool in_json) {
    facts_.push_back({std::move(name), std::move(value), std::move(text), in_json});
}

std::string Report::Render(Format format) const {
    std::string out;
    if (format != Format::kJson) {
        for (const Fact& fact : facts_) out += fact.text;
        return out;
    }
    std::vector<std::string> parts;
    for (const Fact& fact : facts_) {
        if (!fact.in_json) continue;
        parts.push_back(shape_ == Shape::kArray ? fact.value.Json()
                                                : JsonString(fact.name) + ": " + fact.value.Json());
    }
    return JoinJson(parts, shape_ == Shape::kObject, false) + "\n";
}

std::string Table::Render(Format format) const {
    std::string out;
    switch (format) {
        case Format::kJson: {
            std::vector<std::string> records;
            for (const auto& row : rows) {
                Value record = Value::Record();
                for (size_t i = 0; i < columns.size(); ++i)
                    record.Field(columns[i], CellOf(row, i));
                records.push_back(record.Json());
            }
            return JoinJson(records, false, false) + "\n";
        }
        case Format::kCsv: {
            for (size_t i = 0; i < columns.size(); ++i) {
                out += (i == 0 ? "" : ",") + CsvField(columns[i]);
            }
            out += "\r\n";
            for (const auto& row : rows) {
                for (size_t i = 0; i < columns.size(); ++i) {
                    out += (i == 0 ? "" : ",") + CsvCell(CellOf(row, i));
                }
                out += "\r\n";
            }
            return out;
        }
        case Format::kHtml: {
            out = "<table>\n<tr>";
            for (const std::string& column : columns) out += "<th>" + HtmlText(column) + "</th>";
            out += "</tr>\n";
            for (const auto& row : rows) {
                out += "<tr>";
                for (size_t i = 0; i < columns.size(); ++i) {
                    out += "<td>" + HtmlText(CellText(CellOf(row, i))) + "</td>";
                }
                out += "</tr>\n";
            }
            return out + "</table>\n";
        }
        case Format::kText:
            break;
    }
    std::vector<std::vector<std::string>> lines(1);
    for (const std::string& column : columns) lines[0].push_back(EscapeText(column));
    for (const auto& row : rows) {
        lines.emplace_back();
        for (size_t i = 0; i < columns.size(); ++i)
            lines.back().push_back(CellText(CellOf(row, i)));
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto& cells : lines) {
        for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Width(cells[i]));
    }
    for (const auto& cells : lines) {
        // Padding is written only before a cell that follows, so no line ends in spaces.
        size_t padding = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (!cells[i].empty()) {
                out += std::string(padding, ' ') + cells[i];
                padding = 0;
            }
            padding += widths[i] - Width(cells[i]) + 2;
        }
        out += "\n";
    }
    return out;
}

}  // namespace ovel::tools

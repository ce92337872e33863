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
    // Null gives the empty string, so a caller that wants a word for it has to test the kind
    // itself, as the text and HTML tables do.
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
    // A UTF-8 continuation byte has the form 10xxxxxx, and the mask 0xc0 leaves 0x80 for those
    // alone. Counting the other bytes counts code points: the two bytes C3 A9 count as 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside, so a"b becomes "a""b".
std::string CsvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Text skips CellText because CSV quoting carries line breaks as they are and needs no escapes.
// Lists and records come as JSON, which CsvField quotes when it holds commas or quotes.
std::string CsvCell(const Value& value) {
    return CsvField(value.kind() == Value::Kind::kText ? value.text() : CellText(value));
}

// Text already on one line (escaped as the text form shows it) as HTML text or attribute value.
std::string HtmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Each input character is looked at once, so the ampersand of a replacement is not escaped
        // again. Both quote marks are replaced so that the result cannot end an attribute value
        // early.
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
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Html(const std::string& bytes) { return HtmlBytes(bytes); }

// Text of several lines for an attribute: each line escaped, the line ends kept as line ends,
// which a hover text shows.
std::string HtmlLines(const std::string& text) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out += Html(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        out += "&#10;";
        start = end + 1;
    }
}

// A cell's hover text: "FILE:LINE" of each part of its value, one a line.
std::string SourcesTitle(const Cell& cell) {
    if (cell.value.kind() == Value::Kind::kNull) return "no entry";
    std::string title;
    for (const TextRun& source : cell.sources) {
        if (!title.empty()) title += "&#10;";
        title += Html(source.file) + ":" + std::to_string(source.line);
        if (source.encoded) title += " (line in the decoded text)";
    }
    return title;
}

// `items` as a JSON array or object, one a line, or on one line with `one_line`.
std::string JoinJson(const std::vector<std::string>& items, bool object, bool one_line) {
    const char* open = object ? "{" : "[";
    const char* close = object ? "}" : "]";
    if (items.empty()) return std::string(open) + close;
    std::string out = open;
    for (size_t i = 0; i < items.size(); ++i) {
        // Items 1 and 2 give [1, 2] with `one_line`; otherwise each item starts a line two spaces
        // in. An item of several lines must bring its own deeper indentation, as those of
        // Report::Render do.
        out += (i == 0 ? (one_line ? "" : "\n  ") : (one_line ? ", " : ",\n  ")) + items[i];
    }
    return out + (one_line ? "" : "\n") + close;
}

// Row `row`'s cell of column `column`: every row has one a column, a short row nulls for the
// rest and a long one no more.
const Cell& CellOf(const std::vector<Cell>& row, size_t column) {
    static const Cell kNone;
    return column < row.size() ? row[column] : kNone;
}

// In a row that differs, the cells whose value is not the row's most common one (the earliest
// of the most common, on a tie).
std::vector<bool> OtherCells(const std::vector<Cell>& row, size_t columns) {
    std::vector<size_t> counts(columns, 0);
    // Column 0 names the row and takes no part. With fewer than two columns the loops do not run,
    // so counts[common] is not read.
    size_t common = 1;
    for (size_t i = 1; i < columns; ++i) {
        for (size_t j = 1; j < columns; ++j) {
            counts[i] += CellOf(row, i).value == CellOf(row, j).value ? 1 : 0;
        }
        // For the values A, B, B the counts are 1, 2, 2, so column 2 becomes `common` and column 1
        // alone is marked. For A, B both counts are 1, column 1 stays and column 2 is marked. The
        // kind counts too: the number 1 and the text "1" differ.
        if (counts[i] > counts[common]) common = i;
    }
    std::vector<bool> other(columns, false);
    for (size_t i = 1; i < columns; ++i)
        other[i] = !(CellOf(row, i).value == CellOf(row, common).value);
    return other;
}

}  // namespace

std::string HtmlBytes(const std::string& bytes) { return HtmlText(EscapeText(bytes)); }

Format ParseFormat(const std::string& command, const CommandArguments& arguments,
                   const std::vector<Format>& allowed) {
    // The default is the first entry, so `allowed` must not be empty: front() of an empty vector
    // is undefined.
    if (!arguments.Has("--format")) return allowed.front();
    const std::string text = arguments.Get("--format");
    std::string listed;
    for (const Format format : allowed) {
        if (text == FormatName(format)) return format;
        // The list grows during the search, so after a full miss it names each allowed format, as
        // in text|json. A known format that is not in `allowed` is refused the same way.
        listed += (listed.empty() ? "" : "|") + std::string(FormatName(format));
    }
    // As ParseChoice() words it.
    throw UsageError(command, "--format '" + text + "': expected " + listed);
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Appends to both vectors so that names_[i] stays the name of items_[i], which Json() relies on. A
// repeated name is kept as a further field.
Value& Value::Field(std::string name, Value value) {
    names_.push_back(std::move(name));
    items_.push_back(std::move(value));
    return *this;
}

// Leaves names_ alone, so it belongs on lists: for a record, Json() would look up a name that is
// not there.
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
    // Children write themselves by recursion, all on one line. A record of a = 1 and a null b
    // gives {"a": 1, "b": null}.
    std::vector<std::string> parts;
    for (size_t i = 0; i < items_.size(); ++i) {
        parts.push_back(kind_ == Kind::kRecord ? JsonString(names_[i]) + ": " + items_[i].Json()
                                               : items_[i].Json());
    }
    return JoinJson(parts, kind_ == Kind::kRecord, true);
}

void Report::Add(std::string name, Value value, std::string text, bool in_json, bool item_lines) {
    facts_.push_back({std::move(name), std::move(value), std::move(text), in_json, item_lines});
}

std::string Report::Render(Format format) const {
    std::string out;
    // Any format other than JSON gets the text as it was given. No line ends are added, so each
    // fact must bring its own.
    if (format != Format::kJson) {
        for (const Fact& fact : facts_) out += fact.text;
        return out;
    }
    std::vector<std::string> parts;
    for (const Fact& fact : facts_) {
        if (!fact.in_json) continue;
        std::string json;
        // An empty list takes the other branch and is written as [] beside its name.
        if (fact.item_lines && !fact.value.items().empty()) {
            json = "[";
            for (const Value& item : fact.value.items()) {
                // A size of 1 means that only the bracket is there, so this is the first item.
                // Items stand four spaces in and the closing bracket two, because JoinJson indents
                // the member itself by two.
                json += (json.size() == 1 ? "\n    " : ",\n    ") + item.Json();
            }
            json += "\n  ]";
        } else {
            json = fact.value.Json();
        }
        parts.push_back(shape_ == Shape::kArray ? json : JsonString(fact.name) + ": " + json);
    }
    return JoinJson(parts, shape_ == Shape::kObject, false) + "\n";
}

std::string Table::Render(Format format) const {
    const bool marks = !mark_column.empty();
    const auto is_marked = [&](size_t row) { return marks && row < marked.size() && marked[row]; };
    std::string out;
    switch (format) {
        case Format::kJson: {
            std::vector<std::string> records;
            for (size_t r = 0; r < rows.size(); ++r) {
                Value record = Value::Record();
                for (size_t i = 0; i < columns.size(); ++i) {
                    record.Field(columns[i].name, CellOf(rows[r], i).value);
                    if (i == 0 && marks) record.Field(mark_column, is_marked(r));
                }
                records.push_back(record.Json());
            }
            return JoinJson(records, false, false) + "\n";
        }
        case Format::kCsv: {
            for (size_t i = 0; i < columns.size(); ++i) {
                const Column& column = columns[i];
                out += (i == 0 ? "" : ",") + CsvField(column.flag.empty()
                                                          ? column.name
                                                          : column.name + " (" + column.flag +
                                                                ": " + column.flag_detail + ")");
                if (i == 0 && marks) out += "," + CsvField(mark_column);
            }
            out += "\r\n";
            for (size_t r = 0; r < rows.size(); ++r) {
                for (size_t i = 0; i < columns.size(); ++i) {
                    out += (i == 0 ? "" : ",") + CsvCell(CellOf(rows[r], i).value);
                    if (i == 0 && marks) out += is_marked(r) ? ",1" : ",0";
                }
                out += "\r\n";
            }
            return out;
        }
        case Format::kHtml:
            return RenderHtml();
        case Format::kText:
            break;
    }
    // A text cell quoted where "absent" must be told from a text; the row's name never is.
    const auto text_of = [&](const Value& value, size_t column) {
        if (column == 0) return CellText(value);
        if (value.kind() == Value::Kind::kNull) return absent;
        if (value.kind() == Value::Kind::kText && !absent.empty()) {
            const std::string quoted = JsonString(value.text());
            if (text_cell_limit == 0 || Width(quoted) <= text_cell_limit) return quoted;
            // Cut the text, not its quoted form, so that no escape is cut in two; and at a
            // character's start, so that no UTF-8 sequence is.
            // No character is narrower than a byte's worth of four: start near the limit.
            std::string cut = value.text().substr(0, 4 * text_cell_limit);
            while (!cut.empty() && Width(JsonString(cut)) + 3 > text_cell_limit) {
                cut.pop_back();
                while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xc0) == 0x80) {
                    cut.pop_back();
                }
                if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xc0) cut.pop_back();
            }
            return JsonString(cut) + "...";
        }
        return CellText(value);
    };
    std::vector<std::vector<std::string>> lines(1);
    for (const Column& column : columns) {
        lines[0].push_back(EscapeText(column.name) +
                           (column.flag.empty() ? "" : " (" + column.flag + ")"));
    }
    for (const auto& row : rows) {
        lines.emplace_back();
        for (size_t i = 0; i < columns.size(); ++i)
            lines.back().push_back(text_of(CellOf(row, i).value, i));
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto& cells : lines) {
        for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], Width(cells[i]));
    }
    for (size_t l = 0; l < lines.size(); ++l) {
        if (marks) out += l > 0 && is_marked(l - 1) ? "* " : "  ";
        // Padding is written only before a cell that follows, so no line ends in spaces.
        size_t padding = 0;
        const auto& cells = lines[l];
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

std::string Table::RenderHtml() const {
    // The column of each group's start, for the border that sets the group apart.
    std::vector<bool> starts(columns.size(), false);
    for (const ColumnGroup& group : groups) {
        if (group.first < starts.size()) starts[group.first] = true;
    }
    const auto grouped = [&](size_t column) {
        for (const ColumnGroup& group : groups) {
            if (column >= group.first && column < group.first + group.span) return true;
        }
        return false;
    };
    const auto header = [&](size_t i, const std::string& extra) {
        const Column& column = columns[i];
        std::string th = "<th";
        const std::string classes =
            std::string(starts[i] ? " start" : "") + (column.flag.empty() ? "" : " flagged");
        if (!classes.empty()) th += " class=\"" + classes.substr(1) + "\"";
        th += extra + " scope=\"col\"";
        std::string note = column.note;
        if (!column.flag.empty()) {
            note += (note.empty() ? "" : "\n") + column.flag + ": " + column.flag_detail;
        }
        if (!note.empty()) th += " title=\"" + HtmlLines(note) + "\"";
        th += ">" + Html(column.heading.empty() ? column.name : column.heading);
        if (!column.flag.empty()) th += " <span class=\"flag\">" + Html(column.flag) + "</span>";
        return th + "</th>";
    };

    std::string out = id.empty() ? "<table>\n" : "<table id=\"" + Html(id) + "\">\n";
    out += "<thead>\n<tr>";
    const std::string rowspan = groups.empty() ? "" : " rowspan=\"2\"";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!grouped(i)) {
            out += header(i, rowspan);
            continue;
        }
        for (const ColumnGroup& group : groups) {
            if (group.first != i) continue;
            out += "<th class=\"group\" colspan=\"" + std::to_string(group.span) +
                   "\" scope=\"colgroup\">" + Html(group.label);
            if (!group.detail.empty())
                out += "<span class=\"detail\">" + Html(group.detail) + "</span>";
            out += "</th>";
        }
    }
    out += "</tr>\n";
    if (!groups.empty()) {
        out += "<tr>";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (grouped(i)) out += header(i, "");
        }
        out += "</tr>\n";
    }
    out += "</thead>\n<tbody>\n";

    const bool marks = !mark_column.empty();
    const bool bounded = html_long_cell != 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const bool row_marked = marks && r < marked.size() && marked[r];
        out += row_marked ? "<tr class=\"differs\">" : "<tr>";
        const std::vector<bool> other =
            row_marked ? OtherCells(row, columns.size()) : std::vector<bool>(columns.size(), false);
        for (size_t i = 0; i < columns.size(); ++i) {
            const Cell& cell = CellOf(row, i);
            std::string classes = starts[i] ? " start" : "";
            if (other[i]) classes += " other";
            std::string text = HtmlText(CellText(cell.value));
            const bool long_text = html_long_cell != 0 && cell.value.kind() == Value::Kind::kText &&
                                   cell.value.text().size() > html_long_cell;
            if (i == 0) {
                // Every name in a bounded box, so that the row's values stay in view; a long one
                // shows its first lines, and the whole of it on hover.
                out += "<th scope=\"row\"";
                if (long_text) out += " title=\"" + HtmlLines(cell.value.text()) + "\"";
                out += ">" + (bounded ? "<div class=\"t\">" + text + "</div>" : text) + "</th>";
                continue;
            }
            bool placeholder = false;  // a word in place of a value
            if (cell.value.kind() == Value::Kind::kNull && !absent.empty()) {
                classes += " absent";
                text = Html(absent);
                placeholder = true;
            } else if (cell.value.kind() == Value::Kind::kText && cell.value.text().empty() &&
                       !absent.empty()) {
                classes += " empty";
                text = "empty";
                placeholder = true;
            }
            // Every value in a bounded box: a long one shows its first lines, and the page's
            // script opens it whole on a click.
            const bool long_value = long_text;
            if (long_value) classes += " long";
            if (bounded && !placeholder) text = "<div class=\"v\">" + text + "</div>";
            out += "<td";
            if (!classes.empty()) out += " class=\"" + classes.substr(1) + "\"";
            if (!absent.empty() || !cell.sources.empty()) {
                out += " title=\"" + SourcesTitle(cell) +
                       (long_value ? "&#10;(click to show the whole value)" : "") + "\"";
            }
            out += ">" + text + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</tbody>\n</table>\n";
}

}  // namespace ovel::tools

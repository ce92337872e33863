// The one writer of the tool's reports. A command describes each fact once, as a value with its
// text, and the writer prints the report in the format the user asked for.
#ifndef OVEL_TOOLS_REPORT_H
#define OVEL_TOOLS_REPORT_H

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "options.h"
#include "text_run.h"

namespace ovel::tools {

enum class Format { kText, kJson, kCsv, kHtml };

// --format, one of `allowed` (the first is the default). Throws UsageError.
Format ParseFormat(const std::string& command, const CommandArguments& arguments,
                   const std::vector<Format>& allowed);

// "1 entry", "2 entries": `count` with the word that goes with it.
std::string Counted(size_t count, const char* one, const char* many);

// Bytes of any kind as HTML text: escaped as the text form shows them, so that bytes outside
// UTF-8 and control bytes stay visible.
std::string HtmlBytes(const std::string& bytes);

// A fact as data: null, true or false, a whole number, a text (bytes of any kind), a list of
// values, or a record of named values in order.
class Value {
  public:
    enum class Kind { kNull, kBool, kNumber, kText, kList, kRecord };

    Value() = default;
    Value(bool value) : kind_(Kind::kBool), text_(value ? "true" : "false") {}
    template <
        typename Integer,
        std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    Value(Integer value) : kind_(Kind::kNumber), text_(std::to_string(value)) {}
    Value(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}
    Value(const char* text) : Value(std::string(text)) {}

    static Value List() { return Value(Kind::kList); }
    static Value Record() { return Value(Kind::kRecord); }

    // A record's next field.
    Value& Field(std::string name, Value value);
    // A list's next item.
    Value& Push(Value item);

    Kind kind() const { return kind_; }
    // The number's digits, the text's bytes, "true"/"false"; "" for the others.
    const std::string& text() const { return text_; }
    // A list's items, or a record's fields' values.
    const std::vector<Value>& items() const { return items_; }
    const std::vector<std::string>& names() const { return names_; }

    // On one line: {"name": value, ...}, [value, ...], JSON strings for texts.
    std::string Json() const;

    bool operator==(const Value& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && names_ == other.names_ &&
               items_ == other.items_;
    }

  private:
    explicit Value(Kind kind) : kind_(kind) {}

    Kind kind_ = Kind::kNull;
    std::string text_;
    std::vector<std::string> names_;  // a record's, one for each item
    std::vector<Value> items_;
};

// What a command prints: its facts, in order. In text each fact is its own lines; in JSON the
// facts are the members of one object (MemberReport) or the items of one array (ItemReport),
// one a line.
class Report {
  public:
    // The whole report in `format` (text or JSON).
    std::string Render(Format format) const;

  protected:
    enum class Shape { kObject, kArray };
    explicit Report(Shape shape) : shape_(shape) {}
    void Add(std::string name, Value value, std::string text, bool in_json = true,
             bool item_lines = false);

  private:
    struct Fact {
        std::string name;  // kObject
        Value value;
        std::string text;  // lines, each ended with '\n'; "" for a fact JSON alone shows
        bool in_json;      // false for a line of text that JSON says as part of a member
        bool item_lines;   // a list whose items JSON writes one a line
    };
    Shape shape_;
    std::vector<Fact> facts_;
};

class MemberReport : public Report {
  public:
    MemberReport() : Report(Shape::kObject) {}
    // The member `name` of the JSON object, and `text` (whole lines) in text.
    void Member(std::string name, Value value, std::string text = "") {
        Add(std::move(name), std::move(value), std::move(text));
    }
    // A list member whose items JSON writes one a line, for a long list of records.
    void ListMember(std::string name, Value list, std::string text = "") {
        Add(std::move(name), std::move(list), std::move(text), true, true);
    }
    // Text alone: a line JSON says as part of a member.
    void Line(const std::string& line) { Add("", Value(), line + "\n", false); }
};

class ItemReport : public Report {
  public:
    ItemReport() : Report(Shape::kArray) {}
    // An item of the JSON array, and `text` (whole lines) in text.
    void Item(Value value, std::string text) { Add("", std::move(value), std::move(text)); }
};

// A cell of a table: its value, and where the value came from when that is known.
struct Cell {
    template <typename T, std::enable_if_t<std::is_constructible_v<Value, T&&>, int> = 0>
    Cell(T&& value) : value(std::forward<T>(value)) {}
    Cell() = default;

    Value value;
    std::vector<TextRun> sources;  // the HTML form names each file and line on hover
};

struct Column {
    Column(std::string column_name) : name(std::move(column_name)) {}
    Column(const char* column_name) : name(column_name) {}

    std::string name;     // in the header of every format
    std::string heading;  // HTML, below the column's group: the name when empty
    std::string note;     // HTML: the header's hover text
    // A column whose cells are not to be taken at their word: the word ("failed") after the name
    // in text and HTML, with `flag_detail` after it in CSV and in the HTML hover text.
    std::string flag;
    std::string flag_detail;
};

// HTML: a header above `span` columns that follow one another, from column `first` on.
struct ColumnGroup {
    size_t first = 0;
    size_t span = 0;
    std::string label;
    std::string detail;  // a smaller line below the label
};

// A table: named columns, and rows of one cell a column. The first column names its row.
struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;

    // The name of a null cell in text and HTML ("" shows nothing). When it has one, texts are
    // told apart from it: quoted as JSON strings in text, and the empty text as "empty" in HTML.
    std::string absent;
    // Rows marked (row i when marked[i]): "* " before them in text, the class "differs" in HTML,
    // and in CSV and JSON a column named `mark_column` after the first (1 or 0, true or false).
    // No marks when `mark_column` is empty.
    std::string mark_column;
    std::vector<bool> marked;
    std::vector<ColumnGroup> groups;
    std::string id;  // HTML: the table's id attribute, "" for none
    // Text: a cell wider than this is cut, with "..." after its quoted beginning; 0 for none.
    size_t text_cell_limit = 0;
    // HTML, unless 0: every value is in a <div class="v"> and every row name in a
    // <div class="t">, for the page to bound them; a value longer than this many bytes has the
    // class "long", for the page to open it whole on a click, and a row name so long has its
    // whole text as its hover text.
    size_t html_long_cell = 0;

    // Text: the columns aligned, two spaces apart, with a header line; CSV (RFC 4180, with a
    // header line); JSON: an array of records, one a row, named by the columns; HTML: a <table>
    // with a header (two rows with groups) and a body. In a marked row's HTML, the cells whose
    // value is not the row's most common one have the class "other": where a reader looks first.
    std::string Render(Format format) const;

  private:
    std::string RenderHtml() const;
};

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_REPORT_H

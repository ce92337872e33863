// matrix described to the report writer: a table for text, CSV and HTML, records for JSON.
#include "matrix/matrix_render.h"

#include "output/escape.h"

namespace ovel::tools {
namespace {

// A cell of text form shows this many columns at most: a 90-item list would make every line of
// the table as wide. JSON and CSV give every value whole.
constexpr size_t kTextCellLimit = 80;
// A value longer than this may not fit the few lines a cell of the page shows: it opens whole
// on a click.
constexpr size_t kHtmlLongCell = 60;

Value SourcesValue(const std::vector<TextRun>& sources) {
    Value list = Value::List();
    for (const TextRun& source : sources) {
        list.Push(Value::Record()
                      .Field("file", source.file)
                      .Field("line", source.line)
                      .Field("encoded", source.encoded));
    }
    return list;
}

Value SummaryValue(const Matrix& matrix) {
    size_t differing = 0;
    for (const MatrixRow& row : matrix.rows) differing += row.differs ? 1 : 0;
    Value failed = Value::List();
    for (const MatrixConfiguration& configuration : matrix.configurations) {
        if (!configuration.failed.empty()) failed.Push(ConfigurationName(configuration));
    }
    Value trouble = Value::List();
    for (const std::string& problem : matrix.trouble) trouble.Push(problem);
    return Value::Record()
        .Field("configurations", matrix.configurations.size())
        .Field("tags", matrix.rows.size())
        .Field("differing", differing)
        .Field("failed", std::move(failed))
        .Field("trouble", std::move(trouble));
}

std::string MatrixJson(const Matrix& matrix) {
    Value configurations = Value::List();
    for (const MatrixConfiguration& configuration : matrix.configurations) {
        Value failed = Value::List();
        for (const MatrixFailure& failure : configuration.failed) {
            failed.Push(Value::Record()
                            .Field("file", failure.file)
                            .Field("line", failure.line != 0 ? Value(failure.line) : Value())
                            .Field("column", failure.column != 0 ? Value(failure.column) : Value())
                            .Field("message", failure.message));
        }
        configurations.Push(Value::Record()
                                .Field("sales_code", configuration.sales_code)
                                .Field("network_codes", Value::List()
                                                            .Push(configuration.network_codes[0])
                                                            .Push(configuration.network_codes[1]))
                                .Field("failed", std::move(failed)));
    }
    Value columns = Value::List();
    for (const MatrixColumn& column : matrix.columns) {
        columns.Push(Value::Record()
                         .Field("label", ColumnLabel(matrix, column))
                         .Field("configuration", column.configuration)
                         .Field("sim", column.sim)
                         .Field("table", column.slot2 ? "slot2" : "slot1")
                         .Field("network_id", column.network_id));
    }
    Value rows = Value::List();
    for (const MatrixRow& row : matrix.rows) {
        Value cells = Value::List();
        for (const MatrixCell& cell : row.cells) {
            cells.Push(cell.present ? Value::Record()
                                          .Field("value", cell.value)
                                          .Field("sources", SourcesValue(cell.sources))
                                    : Value());
        }
        rows.Push(Value::Record()
                      .Field("tag", row.tag)
                      .Field("differs", row.differs)
                      .Field("cells", std::move(cells)));
    }
    MemberReport report;
    report.Member("summary", SummaryValue(matrix));
    report.ListMember("configurations", std::move(configurations));
    report.ListMember("columns", std::move(columns));
    report.ListMember("rows", std::move(rows));
    return report.Render(Format::kJson);
}

}  // namespace

Table MatrixTable(const Matrix& matrix) {
    Table table;
    table.absent = "absent";
    table.mark_column = "differs";
    table.id = "matrix";
    table.text_cell_limit = kTextCellLimit;
    table.html_long_cell = kHtmlLongCell;
    table.columns.emplace_back("tag");
    for (size_t c = 0; c < matrix.columns.size(); ++c) {
        const MatrixColumn& column = matrix.columns[c];
        // The configuration is named above every column, not only over its group, which
        // scrolls out of view before its columns do.
        Column heading(ColumnLabel(matrix, column));
        heading.note = heading.name + "\nnetwork name id: " + column.network_id + "\nasks the " +
                       (column.slot2 ? "slot-2" : "slot-1") + " table";
        if (column.sim == 2 && !column.slot2) {
            heading.note += ", as the first SIM does: the device has no slot-2 table";
        }
        const MatrixConfiguration& loaded = matrix.configurations[column.configuration];
        if (!loaded.failed.empty()) {
            heading.flag = "failed";
            for (const MatrixFailure& failure : loaded.failed) {
                heading.flag_detail +=
                    (heading.flag_detail.empty() ? "" : "; ") + DescribeFailure(failure);
            }
        }
        table.columns.push_back(std::move(heading));
        // A configuration spans the columns of its SIMs, which follow one another.
        if (c == 0 || matrix.columns[c - 1].configuration != column.configuration) {
            const MatrixConfiguration& codes = matrix.configurations[column.configuration];
            // "-" for an empty code, as in the column labels: a legacy layout has none.
            const auto part = [](const std::string& code) { return code.empty() ? "-" : code; };
            table.groups.push_back(
                {c + 1, 0, part(codes.sales_code),
                 part(codes.network_codes[0]) + " : " + part(codes.network_codes[1])});
        }
        ++table.groups.back().span;
    }
    for (const MatrixRow& row : matrix.rows) {
        std::vector<Cell> cells = {Cell(row.tag)};
        for (const MatrixCell& answer : row.cells) {
            Cell cell;
            if (answer.present) {
                cell.value = answer.value;
                cell.sources = answer.sources;
            }
            cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(cells));
        table.marked.push_back(row.differs);
    }
    return table;
}

std::string RenderMatrix(const Matrix& matrix, Format format) {
    switch (format) {
        case Format::kJson:
            return MatrixJson(matrix);
        case Format::kHtml:
            return MatrixPage(matrix, MatrixTable(matrix).Render(Format::kHtml));
        case Format::kText:
        case Format::kCsv:
            break;
    }
    std::string out = MatrixTable(matrix).Render(format);
    if (format == Format::kText) {
        // The columns marked "(failed)", said in full below the table, and what of the tree
        // could not be looked at.
        for (const MatrixConfiguration& configuration : matrix.configurations) {
            for (const MatrixFailure& failure : configuration.failed) {
                out += "failed (not compared): " + EscapeText(ConfigurationName(configuration)) +
                       ": " + EscapeText(DescribeFailure(failure)) + "\n";
            }
        }
        for (const std::string& problem : matrix.trouble) {
            out += "trouble: " + EscapeText(problem) + "\n";
        }
    }
    return out;
}

}  // namespace ovel::tools

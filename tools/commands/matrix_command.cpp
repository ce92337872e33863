// matrix: every configuration a device tree holds, side by side, in the form asked for.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "device/device_options.h"
#include "loader/load_order.h"
#include "matrix/matrix_load.h"
#include "matrix/matrix_render.h"
#include "output/error_message.h"
#include "output/output_file.h"
#include "platform/platform.h"
#include "usage.h"

namespace ovel::tools {
namespace {

// `list` split at its commas; each item must fit a property, and none may be empty.
std::vector<std::string> SplitList(const std::string& option, const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    // "A,,B" splits into "A", "" and "B", and a trailing comma leaves an empty last item, so both
    // reach the check below. The piece is pushed before the end test, which keeps the text after
    // the last comma. With no comma left, comma - start is still longer than what remains, and
    // substr stops at the end of the list.
    for (;;) {
        const size_t comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const std::string& item : items) {
        // The whole list is quoted here because the empty item alone would show the reader
        // nothing.
        if (item.empty()) throw UsageError("matrix", option + " '" + list + "': an empty item");
        // The size counts the terminating null, so an item of exactly that length is already one
        // byte too long.
        if (item.size() >= platform::kPropertyValueSize) {
            throw UsageError("matrix", option + " '" + item + "': a property holds at most " +
                                           std::to_string(platform::kPropertyValueSize - 1) +
                                           " bytes");
        }
    }
    return items;
}

// --list: the codes the tree holds, one a line as they are, found as the matrix finds them.
int ListCodes(const GlobalOptions& globals, const CommandArguments& arguments) {
    const std::string kind =
        ParseChoice("matrix", "--list", arguments.Get("--list"), {"codes", "networks"});
    // Options that would have no effect on a plain list are refused instead of ignored.
    for (const char* other : {"--codes", "--networks", "--format"}) {
        if (arguments.Has(other))
            throw UsageError("matrix", std::string("--list takes no ") + other);
    }
    if (!arguments.operands.empty()) throw UsageError("matrix", "--list takes no OUT");
    // Comes after the usage checks and before FindCodes, since the device root and properties must
    // be in place before anything looks at them.
    if (!ApplyDeviceOptions(globals)) return 2;
    std::vector<std::string> trouble;
    const std::vector<std::string> codes =
        FindCodes(kind == "codes" ? CodeKind::kSales : CodeKind::kNetwork, &trouble);
    // Codes go to stdout and problems to stderr, so a partial list stays usable in a pipe; the
    // exit status 2 tells that it may be incomplete. An empty list without trouble is a success.
    for (const std::string& code : codes) std::printf("%s\n", code.c_str());
    for (const std::string& problem : trouble) ReportError("matrix: " + problem);
    return trouble.empty() ? 0 : 2;
}

}  // namespace

int RunMatrix(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "matrix", words,
        {{"--codes", true}, {"--networks", true}, {"--format", true}, {"--list", true}}, 0, 1);
    if (arguments.help) return PrintCommandHelp("matrix", stdout) ? 0 : 1;
    // Branches off before ParseFormat, so that --format beside --list is refused as a combination,
    // whatever its value.
    if (arguments.Has("--list")) return ListCodes(globals, arguments);
    const Format format = ParseFormat("matrix", arguments,
                                      {Format::kText, Format::kCsv, Format::kJson, Format::kHtml});
    const std::string out = arguments.operands.empty() ? "-" : arguments.operands[0];
    // Empty means that --codes was not given: SplitList returns at least one item or throws, so
    // `--codes ""` is a usage error and cannot pass for a missing option.
    const std::vector<std::string> codes = arguments.Has("--codes")
                                               ? SplitList("--codes", arguments.Get("--codes"))
                                               : std::vector<std::string>();
    // "N1:N2" gives both SIMs' network codes, either of them possibly empty; "N1" alone leaves
    // the second SIM's as the properties give it.
    std::vector<std::pair<std::string, std::optional<std::string>>> networks;
    if (arguments.Has("--networks")) {
        for (const std::string& item : SplitList("--networks", arguments.Get("--networks"))) {
            // "A:B" gives A and B, ":B" gives an empty first code, and "A:" an empty second one.
            // Only "A" without a colon stores nullopt, which must stay distinct from the empty
            // string until the configurations are built.
            const size_t colon = item.find(':');
            if (colon == std::string::npos) {
                networks.emplace_back(item, std::nullopt);
            } else if (item.find(':', colon + 1) != std::string::npos) {
                throw UsageError("matrix", "--networks '" + item + "': expected N1 or N1:N2");
            } else {
                networks.emplace_back(item.substr(0, colon), item.substr(colon + 1));
            }
        }
    }

    // Usage errors are thrown above this line, outside the try block, so they leave the function
    // as exceptions and before the environment is touched.
    if (!ApplyDeviceOptions(globals)) return 2;
    try {
        // Read once the options are applied, so --prop and --props count. It supplies the sales
        // code and network codes that neither the options nor the tree give.
        const MatrixConfiguration device = PropertiesConfiguration();
        // What cannot be looked at is said, and the rest of the tree is still shown.
        std::vector<std::string> trouble;
        // Searched even when --codes is given, because the codes asked for are checked against
        // this result.
        std::vector<std::string> sales_codes = FindSalesCodes(&trouble);
        for (const std::string& problem : trouble) ReportError("matrix: " + problem);
        if (!codes.empty()) {
            // A code the tree does not hold would be a column of "absent" that looks like an
            // answer.
            if (!loader::ChooseLayout().omc) {
                ReportError(
                    "matrix: --codes: the device has the legacy layout, which has no sales codes");
                return 2;
            }
            // Unknown codes are gathered first, so that one message names them all.
            std::string unknown;
            for (const std::string& code : codes) {
                if (std::find(sales_codes.begin(), sales_codes.end(), code) == sales_codes.end()) {
                    unknown += (unknown.empty() ? "" : ", ") + code;
                }
            }
            if (!unknown.empty()) {
                std::string held;
                for (const std::string& code : sales_codes) {
                    held += (held.empty() ? "" : ", ") + code;
                }
                ReportError("matrix: --codes: no base feature file for " + unknown +
                            "; the tree holds " + (held.empty() ? "none" : held));
                return 2;
            }
            // The order and any repeats of the option are kept: "B,A,B" makes three entries.
            sales_codes = codes;
        } else {
            // Not a failure in itself: the message goes to stderr, but the exit status stays 0
            // unless something else went wrong.
            if (sales_codes.empty()) {
                ReportError(
                    "matrix: no sales code has a base feature file under the customization "
                    "root; showing the configuration the properties give");
                sales_codes.push_back(device.sales_code);
            }
        }
        if (networks.empty()) {
            networks.emplace_back(device.network_codes[0], device.network_codes[1]);
        }

        std::vector<MatrixConfiguration> configurations;
        // Sales codes vary slowest: codes A and B with networks 1 and 2 give A/1, A/2, B/1, B/2.
        for (const std::string& sales_code : sales_codes) {
            for (const auto& [first, second] : networks) {
                MatrixConfiguration configuration;
                configuration.sales_code = sales_code;
                configuration.network_codes[0] = first;
                // value_or falls back only on nullopt, so the empty second code of "N1:" stays
                // empty.
                configuration.network_codes[1] = second.value_or(device.network_codes[1]);
                configurations.push_back(std::move(configuration));
            }
        }
        Matrix matrix = BuildMatrix(configurations);
        // Must be set before RenderMatrix, or the output would lack these problems.
        matrix.trouble = trouble;
        std::string error;
        // Written before the failures are reported, so a matrix with failed configurations is
        // still delivered, together with exit status 2.
        if (!WriteOutput(out, RenderMatrix(matrix, format), &error)) {
            ReportError(out + ": " + error);
            return 2;
        }
        // The page or table says it too; stderr names it where nobody opens the page.
        bool failed = !trouble.empty();
        for (const MatrixConfiguration& configuration : matrix.configurations) {
            for (const MatrixFailure& failure : configuration.failed) {
                ReportError("matrix: " + configuration.sales_code + ": " +
                            DescribeFailure(failure));
                failed = true;
            }
        }
        if (failed) return 2;
    } catch (const std::exception& error) {
        ReportError(std::string("matrix: ") + error.what());
        return 2;
    }
    return 0;
}

}  // namespace ovel::tools

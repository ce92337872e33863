#include "matrix/matrix_load.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "OvelNativeFeature.h"
#include "device/device_options.h"
#include "device/load_record.h"
#include "device/load_trouble.h"
#include "device/text_sources.h"
#include "loader/code_directories.h"
#include "loader/device_paths.h"
#include "loader/device_properties.h"
#include "loader/load_order.h"
#include "output/escape.h"
#include "platform/platform.h"
#include "process/network_ids.h"
#include "store/queries.h"

namespace ovel::tools {
namespace {

// unique_ptr does not call its deleter on null, so a failed opendir() never reaches closedir().
struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using ScopedDirectory = std::unique_ptr<DIR, DirectoryCloser>;

using loader::PropertyRole;

std::string Property(const char* key) {
    char value[platform::kPropertyValueSize] = {};
    platform::GetProperty(key, value, "");
    return value;
}

std::string Property(PropertyRole role) { return Property(loader::PropertyKey(role)); }

// Adds each entry of the device directory `prefix` names ("<root>/<form>", ending in '/') that
// holds "<entry><conf>" followed by `file_name`, the path composed as the load order composes it:
// one longer than its buffer is never found. A directory that is absent holds none. What cannot
// be looked at is added to `trouble`, named with `what` ("sales codes"), and the scan goes on
// with the rest.
void AddCodesIn(const std::string& prefix, const std::string& conf, const char* file_name,
                const std::string& what, std::set<std::string>* codes,
                std::vector<std::string>* trouble) {
    std::string directory = prefix;
    if (directory.size() > 1) directory.pop_back();
    const std::string host = HostPath(directory);
    const ScopedDirectory listing(opendir(host.c_str()));
    if (!listing) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        trouble->push_back(host + ": " + std::strerror(errno) + " (listing it for " + what +
                           ": those in it are left out)");
        return;
    }
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Files beside the code directories (a note, an image) hold no code.
        struct stat status;
        if (entry->d_type == DT_REG ||
            (entry->d_type == DT_UNKNOWN && lstat((host + "/" + name).c_str(), &status) == 0 &&
             S_ISREG(status.st_mode))) {
            continue;
        }
        const std::string base = prefix + name + conf + file_name;
        if (name.size() >= platform::kPropertyValueSize ||
            base.size() >= platform::kPropertyValueSize) {
            continue;
        }
        if (platform::DevicePathExists(base.c_str())) {
            codes->insert(name);
            continue;
        }
        // A directory that cannot be searched may be a sales code's or a network code's: which,
        // nobody can tell, and it is not left out unsaid.
        const std::string why = PathTestTrouble(base);
        if (!why.empty()) {
            trouble->push_back(HostPath(base) + ": " + why + " (looking for " + what +
                               ": whether " + EscapeText(name) +
                               " is one cannot be told, so it is left out)");
        }
    }
}

// What one column's queries answer from.
struct ColumnTables {
    // Both pointers are borrowed from an element of `loads` in BuildMatrix.
    OvelFeatureTable* table = nullptr;
    const TextSources* sources = nullptr;
};

// Both tables of one configuration's load, with where their text came from.
struct LoadedConfiguration {
    RecordedLoad load;
    TextSources sources[2];
};

}  // namespace

MatrixConfiguration PropertiesConfiguration() {
    MatrixConfiguration configuration;
    configuration.sales_code = Property(PropertyRole::kSalesCode);
    configuration.network_codes[0] = Property(PropertyRole::kNetworkCode);
    configuration.network_codes[1] = Property(PropertyRole::kNetworkCode2);
    return configuration;
}

std::vector<std::string> FindCodes(CodeKind kind, std::vector<std::string>* trouble) {
    const loader::LayoutDecision layout = loader::ChooseLayout();
    if (!layout.omc) return {};
    const bool network = kind == CodeKind::kNetwork;
    const char* file_name = network ? loader::kNetworkFileName : loader::kBaseFileName;
    const std::string what = network ? "network codes" : "sales codes";
    const std::string conf = layout.conf_suffix;
    const std::string root = Property(PropertyRole::kCustomizationRoot);
    std::set<std::string> found;
    // Every form the load order tries for such a code.
    for (const loader::CodeDirectoryForm& form : loader::kCodeDirectoryForms) {
        if (!loader::TriesForm(form, network)) continue;
        AddCodesIn(root + "/" + form.prefix, conf, file_name, what, &found, trouble);
    }
    return std::vector<std::string>(found.begin(), found.end());
}

Matrix BuildMatrix(const std::vector<MatrixConfiguration>& configurations) {
    Matrix matrix;
    matrix.configurations = configurations;
    // The markers, and so the table each SIM's queries ask, are the device's: the same for
    // every configuration. So are the network name ids.
    const bool sim2_slot2 = store::UsesSlot2Table(1);
    process::NetworkIdText ids[2];
    process::RefreshNetworkId(process::NetworkId::kSlot1, ids[0]);
    process::RefreshNetworkId(process::NetworkId::kSlot2, ids[1]);
    const std::string network_ids[2] = {ids[0], ids[1]};

    std::vector<LoadedConfiguration> loads(configurations.size());
    std::vector<ColumnTables> column_tables;
    std::set<std::string> tags;
    for (size_t i = 0; i < configurations.size(); ++i) {
        MatrixConfiguration& configuration = matrix.configurations[i];
        // Each configuration is the device with its three codes set, for its load alone.
        GlobalOptions codes;
        codes.props = {
            {loader::PropertyKey(PropertyRole::kSalesCode), configuration.sales_code},
            {loader::PropertyKey(PropertyRole::kNetworkCode), configuration.network_codes[0]},
            {loader::PropertyKey(PropertyRole::kNetworkCode2), configuration.network_codes[1]}};
        LoadedConfiguration& loaded = loads[i];
        {
            AppliedDevice device;
            if (!device.Apply(codes)) throw std::runtime_error("the configuration cannot be set");
            loaded.load.Load();
        }
        for (const LoadTrouble& trouble : FindLoadTrouble(loaded.load.record())) {
            configuration.failed.push_back(
                {trouble.file, trouble.line, trouble.column, trouble.message});
        }
        loaded.sources[0] = FindTextSources(loaded.load.record(), loader::TableSlot::kSlot1);
        loaded.sources[1] = FindTextSources(loaded.load.record(), loader::TableSlot::kSlot2);
        for (int sim = 1; sim <= 2; ++sim) {
            MatrixColumn column;
            column.configuration = i;
            column.sim = sim;
            // A second SIM without the slot-2 table asks the first SIM's table and network id.
            column.slot2 = sim == 2 && sim2_slot2;
            column.network_id = network_ids[column.slot2 ? 1 : 0];
            matrix.columns.push_back(column);
            const loader::TableSlot slot =
                column.slot2 ? loader::TableSlot::kSlot2 : loader::TableSlot::kSlot1;
            const int table = column.slot2 ? 1 : 0;
            column_tables.push_back({&loaded.load.table(slot), &loaded.sources[table]});
            tags.merge(TagsThatFind(loaded.load.table(slot), loaded.sources[table]));
        }
    }

    // A configuration whose files failed to load shows what the device then answers, but a row
    // differs only by the configurations that loaded: otherwise one broken file marks them all.
    // When every configuration failed, they are compared among themselves.
    std::vector<bool> compared(matrix.columns.size());
    bool any_compared = false;
    for (size_t c = 0; c < matrix.columns.size(); ++c) {
        compared[c] = matrix.configurations[matrix.columns[c].configuration].failed.empty();
        any_compared = any_compared || compared[c];
    }
    if (!any_compared) compared.assign(compared.size(), true);

    matrix.rows.reserve(tags.size());
    for (const std::string& tag : tags) {
        MatrixRow row;
        row.tag = tag;
        row.cells.reserve(matrix.columns.size());
        bool answered = false;
        const MatrixCell* first = nullptr;  // the first compared column's
        for (size_t c = 0; c < matrix.columns.size(); ++c) {
            const MatrixColumn& column = matrix.columns[c];
            const ColumnTables& from = column_tables[c];
            store::KeyFound found = store::KeyFound::kNone;
            const std::string* value =
                store::FindValue(*from.table, column.network_id.c_str(), tag.c_str(), &found);
            MatrixCell cell;
            if (value != nullptr) {
                answered = true;
                cell.present = true;
                cell.value = *value;
                const std::string key =
                    found == store::KeyFound::kNetworkKey ? tag + "," + column.network_id : tag;
                const auto runs = from.sources->find(key);
                if (runs != from.sources->end()) {
                    for (TextRun run : runs->second) {
                        run.file = HostPath(run.file);
                        cell.sources.push_back(std::move(run));
                    }
                }
            }
            row.cells.push_back(std::move(cell));
            if (!compared[c]) continue;
            if (first == nullptr) first = &row.cells.back();
            row.differs = row.differs || !(row.cells.back() == *first);
        }
        // The tag of a network entry for a network no column is on finds nothing anywhere.
        if (answered) matrix.rows.push_back(std::move(row));
    }
    return matrix;
}

}  // namespace ovel::tools

// The forms of a code's directory under the customization root, in the order the load order
// tries them: "<root>/<form><code><conf>". The load order walks this table, and tools that look
// for the codes a tree holds take the forms from here, so that neither keeps its own list.
#ifndef OVEL_LOADER_CODE_DIRECTORIES_H
#define OVEL_LOADER_CODE_DIRECTORIES_H

namespace ovel::loader {

// Each form is tested in turn, but the last one a code tries is taken untested: "single/" for a
// sales code, "outside/" for a network code.
struct CodeDirectoryForm {
    const char* prefix;  // "", "single/": what comes between "<root>/" and the code
    bool network_only;   // tried for a network code alone
};

inline constexpr CodeDirectoryForm kCodeDirectoryForms[] = {
    {"", false},
    {"single/", false},
    {"outside/", true},
};

// Whether a code (a network code when `network`) tries `form`.
constexpr bool TriesForm(const CodeDirectoryForm& form, bool network) {
    return network || !form.network_only;
}

}  // namespace ovel::loader

#endif  // OVEL_LOADER_CODE_DIRECTORIES_H

// The forms of a code's directory under the customization root, in the order the load order
// tries them (DeviceLoad::FindCodeDirectory): "<root>/<form><code><conf>". Tools that look for
// the codes a tree holds take them from here, and a test holds the load order to them.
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

}  // namespace ovel::loader

#endif  // OVEL_LOADER_CODE_DIRECTORIES_H

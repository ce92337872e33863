// What scripts and engineers rely on: the exit status of the commands that answer yes or no,
// findings that name their cause, encode's refusal of what would not load, and explain's words.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "loader/code_directories.h"
#include "support/device_tree.h"
#include "tools/tool_runner.h"

namespace {

using namespace ovel::testing;

std::string Xml(const std::string& body) { return std::string(kDeclaration) + body; }

using Answers = FixtureDevice;

TEST_F(Answers, ExitStatusSaysYesNoOrTrouble) {
    // Sales code S and network code N, with the other sales codes T (another answer), W (a
    // warning) and E (a base file that breaks), and a network code D whose file is a directory.
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    device_.Write("/omc/T/cscfeature.xml", Xml("<F><A>2</A></F>"));
    device_.Write("/omc/W/cscfeature.xml", Xml("<F><A>True</A></F>"));
    device_.Write("/omc/E/cscfeature.xml", Xml("<F><A>1</A>"));
    device_.MakeDirectory("/omc/D/cscfeature_network.xml");
    // Under another customization root, sales codes whose directory no path test can see into:
    // a loop of links, and a file (which matrix's search for codes passes over: it is no
    // directory).
    device_.Write("/odd/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    ASSERT_EQ(symlink("L", device_.Join("/odd/L").c_str()), 0);
    device_.Write("/odd/F", "");
    const std::string odd = "mdc.omc_root=/odd";
    TempDir files;
    files.Write("/file", "");
    files.Write("/good.xml", Xml("<F><A>1</A></F>"));
    files.Write("/bad.xml", Xml("<F><A>1</B></F>"));
    const std::string missing = files.Join("/missing");
    TempDir legacy;
    legacy.Write("/system/csc/cscfeature.xml", Xml("<F><A>1</A></F>"));
    struct StatusCase {
        Args args;
        int status;
        const char* why;
    };
    const StatusCase kCases[] = {
        {Device({"get", "A", "--exists"}), 0, "get: present"},
        {Device({"get", "Z", "--exists"}), 1, "get: absent"},
        {Device({"--prop", "ro.csc.omcnw_code=D", "get", "A", "--exists"}), 2,
         "get: a feature file that cannot be read"},
        {{"--root", missing, "get", "A", "--exists"}, 2, "get: no such root"},
        {{"--root", files.Join("/file"), "get", "A", "--exists"}, 2, "get: a root that is a file"},
        {{"--props", files.path(), "get", "A", "--exists"},
         2,
         "get: a property file that is a "
         "directory"},
        {Device({"get", "A", "--exists", "--raw"}), 2, "get: usage"},
        {Device({"diff"}), 0, "diff: the same"},
        {Device({"diff", "--prop", "ro.csc.sales_code=T"}), 1, "diff: differs"},
        {Device({"diff", "--root", missing}), 2, "diff: no such second root"},
        {{"--root", missing, "diff"}, 2, "diff: no such first root"},
        {Device({"diff", "--prop", "ro.csc.omcnw_code=D"}), 2,
         "diff: a feature file that cannot be read"},
        {Device({"diff", "--props", files.path()}), 2, "diff: a property file that is a directory"},
        {Device({"diff", "--bogus"}), 2, "diff: usage"},
        {Device({"lint"}), 0, "lint: clean"},
        {Device({"lint", "--strict", "--strict"}), 0, "lint: a flag given twice"},
        {Device({"--prop", "ro.csc.sales_code=W", "lint"}), 0, "lint: a warning alone"},
        {Device({"--prop", "ro.csc.sales_code=W", "lint", "--strict"}), 1,
         "lint: a warning with --strict"},
        {Device({"--prop", "ro.csc.sales_code=E", "lint"}), 1, "lint: an error"},
        {Device({"--prop", "ro.csc.omcnw_code=D", "lint"}), 2,
         "lint: a feature file that cannot be read"},
        {{"--root", files.Join("/file"), "lint"}, 2, "lint: a root that is a file"},
        {Device({"matrix", "--codes", "S,T,W"}), 0, "matrix: done"},
        {Device({"matrix", "--networks", "N,D"}), 2, "matrix: a feature file that cannot be read"},
        // A load that fails is trouble in every command that loads, though its answers stand.
        {Device({"matrix"}), 2, "matrix: a base file that breaks"},
        {Device({"matrix", "--format", "json"}), 2, "matrix json: a base file that breaks"},
        {Device({"--prop", "ro.csc.sales_code=E", "get", "A"}), 2, "get: a base file that breaks"},
        {Device({"--prop", "ro.csc.sales_code=E", "get", "A", "--exists"}), 2,
         "get --exists: a base file that breaks"},
        {Device({"--prop", "ro.csc.sales_code=E", "dump"}), 2, "dump: a base file that breaks"},
        {Device({"--prop", "ro.csc.sales_code=E", "explain", "A"}), 2,
         "explain: a base file that breaks"},
        {Device({"diff", "--prop", "ro.csc.sales_code=E"}), 2, "diff: a base file that breaks"},
        {Device({"--prop", odd, "--prop", "ro.csc.sales_code=L", "get", "A", "--exists"}), 2,
         "get: a loop of links where a directory should be"},
        {Device({"--prop", odd, "--prop", "ro.csc.sales_code=F", "get", "A", "--exists"}), 2,
         "get: a file where a directory should be"},
        {Device({"--prop", odd, "lint"}), 2, "lint: a loop of links in the tree"},
        {Device({"--prop", odd, "matrix"}), 2, "matrix: a loop of links in the tree"},
        {Device({"matrix", "--codes", "S,ZZZ"}), 2, "matrix: a sales code the tree has not"},
        {{"--root", legacy.path(), "matrix", "--codes", "S"},
         2,
         "matrix: --codes in the legacy layout"},
        // The file commands: 1 for a file that breaks, 2 for one that cannot be read or written.
        {{"check", files.Join("/good.xml")}, 0, "check: loads"},
        {{"check", files.Join("/bad.xml")}, 1, "check: breaks"},
        {{"check", missing}, 2, "check: no such file"},
        {{"encode", missing, files.Join("/out")}, 2, "encode: no such input"},
        {{"decode", missing, "-"}, 2, "decode: no such input"},
        {{"encode", files.Join("/good.xml"), missing + "/dir/x"},
         2,
         "encode: an output that cannot be made"},
        {{"decode", files.Join("/good.xml"), "-"}, 1, "decode: an input that is not encoded"},
        {Device({"lint", "--sim", "3"}), 2, "lint: usage"},
        {{"--version", "extra"}, 2, "--version with a command"},
    };
    for (const StatusCase& c : kCases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        // Trouble is always said on stderr; a yes or no never needs to be.
        if (c.status == 2) {
            EXPECT_NE(outcome.err, "");
        }
    }
}

// A path that cannot be searched is not "absent" to the tool, though the library takes it so, as
// a device would. Run as an unprivileged user: as root, dropped to nobody (uid 65534).
TEST_F(Answers, APathThatCannotBeSearchedIsTroubleNotAbsence) {
    const bool root = geteuid() == 0;
    if (root && Run({"--version"}).status == 0 &&
        RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups \"$OVELFEATURE\" --version")
                .status != 0) {
        GTEST_SKIP() << "root, and no setpriv to drop to an unprivileged user";
    }
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    device_.Write("/omc/T/cscfeature.xml", Xml("<F><A>2</A></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    device_.MakeDirectory("/product/omc");  // no marker in it, but it is there to look into
    // Everything readable by everyone, as a firmware image is.
    namespace fs = std::filesystem;
    fs::permissions(device_.path(), fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(device_.path())) {
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    }
    const auto run = [&](const Args& args) {
        std::string command = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        command += "\"$OVELFEATURE\"";
        for (const std::string& arg : Device(args)) command += " " + ShellQuote(arg);
        return RunShell(command);
    };
    const std::string omc = device_.path() + "/omc";
    struct DeniedCase {
        std::string directory;  // made 000, or 711 with a '+' in front
        Args args;
        std::string trouble;  // on stderr
    };
    const std::string denied = ": Permission denied";
    const DeniedCase kCases[] = {
        {"/omc/S", {"explain", "A"}, "explain: " + omc + "/S/cscfeature.xml" + denied},
        {"/omc/S", {"get", "A", "--exists"}, "get: " + omc + "/S/cscfeature.xml" + denied},
        {"/omc/S", {"get", "A"}, "get: " + omc + "/S/cscfeature.xml" + denied},
        {"/omc/S", {"lint"}, "lint: " + omc + "/S/cscfeature.xml" + denied},
        {"/omc/T",
         {"matrix"},
         "matrix: " + omc + "/T/cscfeature.xml" + denied +
             " (looking for sales codes: whether T is one cannot be told, so it is left out)"},
        {"/omc/S",
         {"diff", "--prop", "ro.csc.sales_code=T"},
         "diff: first: " + omc + "/S/cscfeature.xml" + denied},
        // A marker that cannot be seen would change the layout unsaid.
        {"/product/omc",
         {"get", "A"},
         "get: " + device_.path() + "/product/omc/SW_Configuration.xml" + denied},
        // A root that can be searched but not listed: lint's scan for unused files.
        {"+/omc", {"lint"}, "lint: " + omc + ": Permission denied"},
        {"+/omc",
         {"matrix"},
         "matrix: " + omc +
             ": Permission denied (listing it for sales codes: those in it are "
             "left out)"},
    };
    for (const DeniedCase& c : kCases) {
        SCOPED_TRACE(c.directory + " " + c.args[0]);
        const bool search_only = c.directory[0] == '+';
        const std::string directory = device_.path() + c.directory.substr(search_only ? 1 : 0);
        fs::permissions(directory, fs::perms(search_only ? 0711 : 0));
        const Outcome outcome = run(c.args);
        fs::permissions(directory, fs::perms(0755));
        EXPECT_EQ(outcome.status, 2) << outcome.out;
        EXPECT_NE(outcome.err.find("ovelfeature: " + c.trouble + "\n"), std::string::npos)
            << outcome.err;
    }
    // Searchable again: nothing to say.
    EXPECT_EQ(run({"get", "A", "--exists"}).status, 0);
    EXPECT_EQ(run({"lint"}).status, 0);
}

// A network directory that cannot be searched, in a tree of healthy sales codes: the trouble is
// said where it is, with its errno text, and every command still gives all the rest, in every
// format, with status 2.
TEST_F(Answers, ADirectoryThatCannotBeSearchedHidesNothingElse) {
    const bool root = geteuid() == 0;
    if (root && Run({"--version"}).status == 0 &&
        RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups \"$OVELFEATURE\" --version")
                .status != 0) {
        GTEST_SKIP() << "root, and no setpriv to drop to an unprivileged user";
    }
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A><B>s</B></F>"));
    device_.Write("/omc/T/cscfeature.xml", Xml("<F><A>2</A><B>t</B></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F><C>n</C></F>"));
    device_.Write("/omc/M/cscfeature_network.xml", Xml("<F><C>m</C></F>"));
    namespace fs = std::filesystem;
    fs::permissions(device_.path(), fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(device_.path())) {
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    }
    // The network code of the second SIM is M, whose directory nobody else may search.
    fs::permissions(device_.Join("/omc/M"), fs::perms(0700));
    const auto run = [&](const Args& args) {
        std::string command = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        command += "\"$OVELFEATURE\"";
        for (const std::string& arg : Device(Concat({"--prop", "ro.csc.omcnw_code2=M"}, args))) {
            command += " " + ShellQuote(arg);
        }
        return RunShell(command);
    };
    const std::string m = device_.path() + "/omc/M";
    const std::string scan = m +
                             "/cscfeature.xml: Permission denied (looking for sales codes: "
                             "whether M is one cannot be told, so it is left out)";
    struct SeenCase {
        Args args;
        std::vector<std::string> out;  // each in stdout, in this order
        std::string err;               // in stderr
    };
    const SeenCase kCases[] = {
        {{"matrix"}, {"S/N sim 1", "T/N sim 1", "\"s\"", "\"t\"", "trouble: " + scan}, scan},
        {{"matrix", "--format", "csv"}, {"tag,differs,S/N sim 1", "B,1,s,s,t,t"}, scan},
        {{"matrix", "--list", "codes"}, {"S\nT\n"}, scan},
        {{"matrix", "--list", "networks"},
         {"N\n"},
         m + "/cscfeature_network.xml: Permission denied (looking for network codes: whether M "
             "is one cannot be told, so it is left out)"},
        {{"matrix", "--format", "json"},
         {"\"trouble\": [\"" + scan, "\"sales_code\": \"S\"", "\"sales_code\": \"T\"",
          "\"value\": \"t\""},
         scan},
        {{"matrix", "--format", "html"},
         {"Not all of the tree could be looked at", "Permission denied",
          "cscfeature.xml:2\"><div class=\"v\">t</div></td>"},
         scan},
        {{"lint", "--all", "--format", "json"},
         {"[\n", "\"configuration\": \"S/N\"", "\"configuration\": \"T/N\"", "]\n"},
         scan},
        {{"lint", "--all"},
         {m + "/cscfeature_network.xml: error: cannot tell whether it exists (Permission "
              "denied): the load takes it as absent (in S/N, T/N) [cannot-read]\n",
          "(in T/N)"},
         scan},
        // The healthy sales code T is another configuration, not an unused file.
        {{"lint"},
         {"(Permission denied)",
          "/omc/T/cscfeature.xml: note: the base file of the sales code \"T\""},
         m + "/cscfeature_network.xml: Permission denied"},
        {{"explain"},
         {"test " + m +
          "/cscfeature_network.xml: cannot tell whether it exists (Permission denied)"},
         m + "/cscfeature_network.xml: Permission denied"},
        {{"explain", "--format", "json"},
         {"\"path\": \"" + m +
          "/cscfeature_network.xml\", \"exists\": null, \"error\": \"Permission denied\""},
         m + "/cscfeature_network.xml: Permission denied"},
    };
    for (const SeenCase& c : kCases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args.back() : ""));
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        ExpectInOrder(outcome.out, c.out);
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("absent, unreadable"), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.out.find("never load"), std::string::npos) << outcome.out;
    }
    fs::permissions(device_.Join("/omc/M"), fs::perms(0755));
}

// How many times `file` is opened while `run` runs, as the kernel tells a watch of it.
int OpensOf(const std::string& file, const std::function<void()>& run) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes are watched too: the kernel merges an event with the one queued just before it
    // when they are alike, and two opens in a row would count as one.
    if (watch < 0 || inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ADD_FAILURE() << "no inotify watch of " << file;
        if (watch >= 0) close(watch);
        return -1;
    }
    run();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return opens;
}

// get, dump and explain answer from the store a caller gets and explain that store's own load:
// each command loads the device once, as a single load opens its files.
TEST_F(Answers, EveryQueryCommandLoadsTheDeviceOnce) {
    device_.Write("/odm/omc/SW_Configuration.xml", "<m/>");
    device_.Write("/omc/S/conf/cscfeature.xml", Xml("<F><A>1</A></F>"));
    device_.Write("/omc/N/conf/cscfeature_network.xml", Xml("<F><B>2</B></F>"));
    const std::string base = device_.Join("/omc/S/conf/cscfeature.xml");
    const std::string network = device_.Join("/omc/N/conf/cscfeature_network.xml");
    // One load reads the base file into both tables, and the network file into the first.
    const Outcome load = Run(Device({"explain", "--format", "json"}));
    ASSERT_EQ(load.status, 0) << load.err;
    const auto reads = [&](const std::string& file) {
        int count = 0;
        const std::string opened = "\"opened\": \"" + file + "\"";
        for (size_t at = load.out.find(opened); at != std::string::npos;
             at = load.out.find(opened, at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(reads(base), 2) << load.out;
    ASSERT_EQ(reads(network), 1) << load.out;
    const Args kCommands[] = {
        {"get", "A"}, {"get", "A", "--exists"}, {"get", "B", "--sim", "2"},
        {"dump"},     {"explain", "A"},         {"explain", "A", "--format", "json"},
    };
    for (const Args& args : kCommands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        for (const auto& [file, once] : {std::pair(base, 2), std::pair(network, 1)}) {
            int status = -1;
            const int opens = OpensOf(file, [&] { status = Run(Device(args)).status; });
            EXPECT_EQ(status, 0);
            EXPECT_EQ(opens, once) << file;
        }
    }
}

// The tool looks for a tree's codes in the directory forms the loader declares
// (loader::kCodeDirectoryForms): the load order, as explain reports it, tries exactly those, in
// that order, so that a change to one without the other fails here.
TEST_F(Answers, TheLoadOrderTriesTheDirectoryFormsTheToolLooksIn) {
    // Every path the load tested or read, in order, as explain's JSON gives them.
    const auto paths = [&](const std::string& event) {
        const Outcome outcome =
            Run(Device({"--prop", "ro.csc.omcnw_code2=N", "explain", "--format", "json"}));
        std::vector<std::string> found;
        const std::string lead = "{\"event\": \"" + event + "\", ";
        for (size_t at = outcome.out.find(lead); at != std::string::npos;
             at = outcome.out.find(lead, at + 1)) {
            const size_t path = outcome.out.find(device_.path(), at);
            const size_t start = path + device_.path().size();
            const std::string found_path =
                outcome.out.substr(start, outcome.out.find('"', path) - start);
            if (found_path.rfind("/omc/", 0) == 0) found.push_back(found_path);  // not a marker
        }
        return found;
    };
    // The forms of each kind of code, in order; the last of each is taken untested.
    std::vector<std::string> base;
    std::vector<std::string> network;
    for (const ovel::loader::CodeDirectoryForm& form : ovel::loader::kCodeDirectoryForms) {
        if (ovel::loader::TriesForm(form, false))
            base.push_back(std::string("/omc/") + form.prefix + "S/");
        network.push_back(std::string("/omc/") + form.prefix + "N/");
    }
    // No code directory at all: each tested form of each code, in order; the sales code's
    // last form then holds the others file that is read.
    std::vector<std::string> expected;
    for (size_t i = 0; i + 1 < base.size(); ++i) expected.push_back(base[i] + "cscfeature.xml");
    for (int sim = 0; sim < 2; ++sim) {
        for (size_t i = 0; i + 1 < network.size(); ++i) {
            expected.push_back(network[i] + "cscfeature_network.xml");
        }
    }
    EXPECT_EQ(paths("test"), expected);
    std::vector<std::string> read = paths("read");
    EXPECT_NE(std::find(read.begin(), read.end(), base.back() + "others.xml"), read.end());
    // A base file that loads: the network file is read in the network code's last form.
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    read = paths("read");
    EXPECT_NE(std::find(read.begin(), read.end(), network.back() + "cscfeature_network.xml"),
              read.end());
}

TEST_F(Answers, LintFindsATableThatNoQueryReachesAndSaysWhy) {
    // Without an odm or product marker the second SIM asks the slot-1 table: what SIM 2's own
    // network file loaded into the slot-2 table is never answered.
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F><G>n1</G></F>"));
    device_.Write("/omc/N2/cscfeature_network.xml", Xml("<F><G>n2</G></F>"));
    Args lint = Device({"--prop", "ro.csc.omcnw_code2=N2", "lint"});
    const std::string omc = device_.path() + "/omc";
    const std::string finding =
        device_.path() + ": warning: the slot-2 table is loaded (2 entries, from " + omc +
        "/S/cscfeature.xml, " + omc +
        "/N2/cscfeature_network.xml) but no query reaches it: the second SIM's queries ask the "
        "slot-1 table, since neither the odm marker (" +
        device_.path() + "/odm/omc/SW_Configuration.xml) nor the product marker (" +
        device_.path() +
        "/product/omc/SW_Configuration.xml) is present; 1 key would answer "
        "otherwise for the second SIM [unreached-table]\n";
    Outcome outcome = Run(lint);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(finding), std::string::npos) << outcome.out;
    EXPECT_EQ(Run(Concat(lint, {"--strict"})).status, 1);

    // With the odm marker the second SIM asks it: nothing to find.
    TempDir odm;
    odm.Write("/system/omc/SW_Configuration.xml", "<m/>");
    odm.Write("/odm/omc/SW_Configuration.xml", "<m/>");
    odm.Write("/omc/S/conf/cscfeature.xml", Xml("<F><A>1</A></F>"));
    odm.Write("/omc/N/conf/cscfeature_network.xml", Xml("<F><G>n1</G></F>"));
    odm.Write("/omc/N2/conf/cscfeature_network.xml", Xml("<F><G>n2</G></F>"));
    lint[1] = odm.path();
    outcome = Run(Concat(lint, {"--strict"}));
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.out.find("no query reaches"), std::string::npos) << outcome.out;
}

TEST_F(Answers, LintNamesWhyATableIsEmptyAndQuietHidesTheNotes) {
    // The odm marker: the second SIM asks the slot-2 table, which the load never reaches when
    // the first SIM's network file (from an empty ro.csc.omcnw_code) is absent.
    device_.Write("/odm/omc/SW_Configuration.xml", "<m/>");
    device_.Write("/omc/S/conf/cscfeature.xml", Xml("<F><A>1</A></F>"));
    // Only the first SIM's table and the second SIM's (empty) one are checked.
    const Outcome notes = Run(Device({"--prop", "ro.csc.omcnw_code=", "lint"}));
    EXPECT_NE(notes.out.find(": note: "), std::string::npos) << notes.out;
    const Outcome outcome = Run(Device({"--prop", "ro.csc.omcnw_code=", "lint", "--quiet"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, device_.path() +
                               ": error: the slot-2 table is empty: every query of the second SIM "
                               "gives its fallback; the load stopped at " +
                               device_.path() +
                               "/omc/outside//conf/cscfeature_network.xml (absent), before the "
                               "slot-2 table; empty: ro.csc.omcnw_code, ro.csc.omcnw_code2 "
                               "[empty-table]\n");
}

TEST_F(Answers, EncodeRefusesWhatWouldNotLoadUnlessForced) {
    TempDir files;
    files.WriteEncoded("/encoded", Xml("<F><A>1</A></F>"));
    files.Write("/text", "not xml at all\n");
    files.Write("/unclosed", Xml("<F>\n<A>1</A>\n"));
    files.Write("/good", Xml("<F><A>1</A></F>"));
    struct RefusedCase {
        std::string in;
        std::string where;
    };
    const RefusedCase kCases[] = {
        {files.Join("/encoded"), ":1:1: not well-formed (invalid token)"},
        {files.Join("/text"), ":1:1: syntax error"},
        {files.Join("/unclosed"), ":4:1: no element found"},
    };
    const std::string out = files.Join("/out");
    for (const RefusedCase& c : kCases) {
        SCOPED_TRACE(c.in);
        files.Write("/out", "kept");
        Outcome outcome = Run({"encode", c.in, out});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  "ovelfeature: " + c.in + c.where +
                      "; the encoded file would not load (--force writes it anyway)\n");
        EXPECT_EQ(ReadFile(out), "kept");
        outcome = Run({"encode", "--force", c.in, out});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(ReadFile(out), "kept");
    }
    EXPECT_EQ(Ask({"encode", files.Join("/good"), out}), "");
    EXPECT_EQ(Ask({"check", out}), out + ": ok (1 entry)\n");
}

// A path too long for the load's buffer is never looked at, even when the file is there; explain
// names the path it would have been and why it was not loaded. One byte shorter loads.
TEST_F(Answers, ExplainShowsAPathTooLongToLoadAsItWouldHaveBeen) {
    const std::string file = "/S/cscfeature.xml";
    const std::string fits = "/" + std::string(91 - 1 - file.size(), 'r');  // 91 bytes in all
    const std::string over = fits + "r";
    for (const std::string& root : {fits, over}) {
        device_.Write(root + file, Xml("<F><A>1</A></F>"));
        device_.Write(root + "/single" + file, Xml("<F><A>2</A></F>"));
    }
    const std::string host = device_.path() + over;
    const Args explain = Device({"--prop", "mdc.omc_root=" + over, "explain"});
    Outcome outcome = Run(explain);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ExpectInOrder(outcome.out,
                  {"  test " + host + file + ": longer than 91 bytes, too long to load, taken as " +
                       "absent\n",
                   "  slot-1 table <- " + host + "/single" + file +
                       ": longer than 91 bytes, too long to load, not loaded\n",
                   "  slot-1 table <- " + host +
                       "/single/S/others.xml: longer than 91 bytes, "
                       "too long to load, not loaded\n",
                   "tables: slot-1 table 0 entries"});
    outcome = Run(Concat(explain, {"--format", "json"}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ExpectInOrder(outcome.out,
                  {"{\"event\": \"test\", \"path\": \"" + host + file +
                       "\", \"exists\": null, \"error\": \"longer than 91 bytes, too long to "
                       "load\"}",
                   "{\"event\": \"absent\", \"table\": \"slot1\", \"path\": \"" + host + "/single" +
                       file + "\", \"error\": \"longer than 91 bytes, too long to load\"}",
                   "\"paths\": [\"" + host + "/single/S/others.xml\"]"});
    EXPECT_TRUE(IsJson(outcome.out)) << outcome.out;

    outcome = Run(Device({"--prop", "mdc.omc_root=" + fits, "explain"}));
    ExpectInOrder(outcome.out, {"  test " + device_.path() + fits + file +
                                    ": present, so its directory is used\n",
                                "tables: slot-1 table 1 entry"});
}

TEST_F(Answers, ExplainSaysPathsAndPropertiesAlike) {
    // A byte outside UTF-8 in a property: the same \xff in the properties and in the paths.
    std::string out = Ask(Device({"--prop", "ro.csc.sales_code=\xff", "explain"}));
    ExpectInOrder(out, {"ro.csc.sales_code=\"\\xff\"", "test " + device_.path() + "/omc/\\xff/"});
    EXPECT_EQ(out.find("\\ufffd"), std::string::npos) << out;

    // Each empty code property with a path of its own kind; and an emptied slot-1 table that
    // nothing had been read into says so.
    out = Ask(Device({"--prop", "ro.csc.sales_code=", "--prop", "ro.csc.omcnw_code=", "explain"}));
    ExpectInOrder(out, {"empty property: ro.csc.sales_code, so every directory made from it has "
                        "an empty part (/omc//cscfeature.xml)",
                        "empty property: ro.csc.omcnw_code, so every directory made from it has "
                        "an empty part (/omc//cscfeature_network.xml)",
                        "  slot-1 table emptied (nothing had been read into it)"});

    // A root given with a trailing '/' makes no "//" of its own.
    out = Ask({"--root", device_.path() + "/", "--props", device_.Join("/props"), "explain"});
    ExpectInOrder(out, {"device root: " + device_.path() + "\n",
                        "test " + device_.path() + "/omc/S/cscfeature.xml"});

    // TRUE, the enabled value as the files write it, is a default too.
    EXPECT_EQ(Ask(Device({"get", "Z", "--type", "bool", "--default", "TRUE"})), "true\n");
}

}  // namespace

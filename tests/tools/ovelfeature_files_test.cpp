// Files in and out of the tool: standard input, pipes and FIFOs as input; OUT as a symlink, a
// FIFO, a terminal-like descriptor or a regular file with its own permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/device_tree.h"
#include "tools/tool_runner.h"

namespace {

using namespace ovel::testing;

class ToolFiles : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        files_.Write("ok.xml", kText);
        files_.WriteEncoded("ok.enc", kText);
    }
    // `script` run with the temporary directory as the working directory.
    Outcome InFiles(const std::string& script) {
        return RunShell("cd " + ShellQuote(files_.path()) + " && " + script);
    }
    static mode_t Mode(const std::string& path) {
        struct stat status;
        return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
    }

    static constexpr char kText[] = "<?xml version=\"1.0\"?>\n<F>\n  <A>1</A>\n  <B>2</B>\n</F>\n";
    TempDir files_;
};

TEST_F(ToolFiles, InputThatCannotBeRewoundIsReadAsItComes) {
    struct InputCase {
        const char* script;
        std::string out;
    };
    // F holds the white space before its first child: three entries.
    const InputCase kCases[] = {
        {"cat ok.xml | \"$OVELFEATURE\" check /dev/stdin", "/dev/stdin: ok (3 entries)\n"},
        {"cat ok.xml | \"$OVELFEATURE\" check -", "-: ok (3 entries)\n"},
        {"cat ok.enc | \"$OVELFEATURE\" check -", "-: ok (3 entries)\n"},
        {"mkfifo in && { timeout 10 cat ok.xml >in & } && \"$OVELFEATURE\" check in",
         "in: ok (3 entries)\n"},
        {"cat ok.enc | \"$OVELFEATURE\" decode - -", kText},
        {"cat ok.enc | \"$OVELFEATURE\" decode /dev/stdin -", kText},
        {"cat ok.xml | \"$OVELFEATURE\" encode - - | \"$OVELFEATURE\" decode - -", kText},
    };
    for (const InputCase& c : kCases) {
        SCOPED_TRACE(c.script);
        files_.Remove("in");
        const Outcome outcome = InFiles(c.script);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, "");
    }
}

// check, decode and encode read no more than their verdict needs: an input without end, or a
// file far larger than any feature file, is judged by its first bytes, in memory that does not
// grow with it.
TEST_F(ToolFiles, AnInputWithoutEndIsJudgedByItsFirstBytes) {
    struct EndlessCase {
        const char* script;
        int status;
        std::string out;
        std::string err;
    };
    const std::string no_gzip = "not an encoded feature file (no gzip header)";
    const std::string taken =
        "taken for an encoded feature file (no \"<?xml\" on its first line), but ";
    const EndlessCase kCases[] = {
        {"\"$OVELFEATURE\" decode /dev/zero -", 1, "",
         "ovelfeature: /dev/zero: not a valid encoded feature file: " + no_gzip + "\n"},
        {"\"$OVELFEATURE\" check /dev/zero", 1, "", "/dev/zero: " + taken + no_gzip + "\n"},
        {"{ cat ok.xml; cat /dev/zero; } | \"$OVELFEATURE\" check -", 1, "",
         "-:6:1: not well-formed (invalid token)\n"},
        // The first gzip member is the file: what follows it is never read.
        {"{ cat ok.enc; cat /dev/zero; } | \"$OVELFEATURE\" check -", 0, "-: ok (3 entries)\n", ""},
        {"{ cat ok.enc; cat /dev/zero; } | \"$OVELFEATURE\" decode - -", 0, kText, ""},
        {"\"$OVELFEATURE\" encode /dev/zero out", 1, "",
         "ovelfeature: /dev/zero: 204800 or more bytes; the reader decodes at most 204799\n"},
        // Sparse: 5 GiB on no disk.
        {"truncate -s 5G big && \"$OVELFEATURE\" check big", 1, "",
         "big: " + taken + no_gzip + "\n"},
        {"cp ok.xml big && truncate -s 5G big && \"$OVELFEATURE\" check big", 1, "",
         "big:6:1: not well-formed (invalid token)\n"},
    };
    for (const EndlessCase& c : kCases) {
        SCOPED_TRACE(c.script);
        files_.Remove("big");
        const Outcome outcome = InFiles(c.script);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
    files_.Remove("big");
}

TEST_F(ToolFiles, RegularOutputKeepsItsModeAndSymlinksStay) {
    files_.Write("target", "old");
    chmod(files_.Join("target").c_str(), 0640);
    ASSERT_EQ(symlink("target", files_.Join("link").c_str()), 0);
    ASSERT_EQ(Ask({"decode", files_.Join("ok.enc"), files_.Join("link")}), "");
    EXPECT_TRUE(S_ISLNK(Mode(files_.Join("link")))) << "the symlink is not replaced";
    EXPECT_EQ(ReadFile(files_.Join("target")), kText);
    EXPECT_EQ(Mode(files_.Join("target")) & 07777, 0640u);

    ASSERT_EQ(Ask({"encode", files_.Join("ok.xml"), files_.Join("target")}), "");
    EXPECT_EQ(Mode(files_.Join("target")) & 07777, 0640u);
    EXPECT_EQ(Ask({"check", files_.Join("target")}), files_.Join("target") + ": ok (3 entries)\n");
}

TEST_F(ToolFiles, OutputThatIsNoRegularFileIsWrittenThroughNeverReplaced) {
    struct OutputCase {
        const char* script;
        std::string out;
        const char* kept;  // what must still be there, of the same kind, afterwards
        mode_t kind;
    };
    const OutputCase kCases[] = {
        {"mkfifo out && { timeout 10 cat out & } && \"$OVELFEATURE\" decode ok.enc out && wait",
         kText, "out", S_IFIFO},
        // A symlink to the tool's own standard output, a pipe here: /dev/stdout by another name.
        {"ln -s /proc/self/fd/1 out && \"$OVELFEATURE\" decode ok.enc out | cat", kText, "out",
         S_IFLNK},
        {"\"$OVELFEATURE\" decode ok.enc - | cat", kText, nullptr, 0},
        {"\"$OVELFEATURE\" decode ok.enc /dev/fd/1 | cat", kText, nullptr, 0},
    };
    for (const OutputCase& c : kCases) {
        SCOPED_TRACE(c.script);
        files_.Remove("out");
        const Outcome outcome = InFiles(c.script);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        if (c.kept != nullptr) {
            EXPECT_EQ(Mode(files_.Join(c.kept)) & S_IFMT, c.kind);
        }
    }
}

TEST_F(ToolFiles, OutputThatCannotBeWrittenIsRefused) {
    files_.MakeDirectory("dir");
    ASSERT_EQ(symlink("nowhere", files_.Join("dangling").c_str()), 0);
    struct RefusedCase {
        std::string out;
        std::string reason;
    };
    const RefusedCase kCases[] = {
        {files_.Join("dir"), "is a directory"},
        {files_.Join("dangling"), "a symbolic link to nothing; not written"},
    };
    for (const RefusedCase& c : kCases) {
        SCOPED_TRACE(c.out);
        const Outcome outcome = Run({"decode", files_.Join("ok.enc"), c.out});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "ovelfeature: " + c.out + ": " + c.reason + "\n");
    }
    EXPECT_TRUE(S_ISLNK(Mode(files_.Join("dangling"))));
    EXPECT_FALSE(S_ISREG(Mode(files_.Join("nowhere"))));

    // The property file the command read, by its name or through a link to it: the output would
    // replace the properties it was made with.
    files_.Write("device.prop", "ro.csc.sales_code=S\n");
    ASSERT_EQ(symlink("device.prop", files_.Join("props-link").c_str()), 0);
    for (const char* out : {"device.prop", "props-link"}) {
        SCOPED_TRACE(out);
        const Outcome outcome = Run({"--root", files_.path(), "--props", files_.Join("device.prop"),
                                     "matrix", files_.Join(out)});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(
            outcome.err.find(files_.Join(out) + ": is the property file (--props); not written\n"),
            std::string::npos)
            << outcome.err;
        EXPECT_EQ(ReadFile(files_.Join("device.prop")), "ro.csc.sales_code=S\n");
    }

    // A file the user may not write is not replaced, as a shell's redirection would not; root
    // may write it, so the tool runs as nobody there.
    const bool root = geteuid() == 0;
    const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    if (root && RunShell(as + "true").status != 0) GTEST_SKIP() << "root, and no setpriv";
    // Nor where nobody cannot start the tool: a checkout below a directory only its owner may
    // search, with the tool a script that starts an emulator (a cross build), which the shell
    // must open as nobody.
    const Outcome probe = RunShell(as + "\"$OVELFEATURE\" --version");
    if (probe.status != 0) GTEST_SKIP() << "nobody cannot start the tool here: " << probe.err;
    files_.Write("readonly", "kept");
    chmod(files_.path().c_str(), 0777);
    chmod(files_.Join("readonly").c_str(), 0444);
    chmod(files_.Join("ok.enc").c_str(), 0644);
    const Outcome outcome = InFiles(as + "\"$OVELFEATURE\" decode ok.enc readonly");
    chmod(files_.path().c_str(), 0700);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "ovelfeature: readonly: Permission denied\n");
    EXPECT_EQ(ReadFile(files_.Join("readonly")), "kept");
}

// /dev/stdout itself, as root: in a private mount namespace with a /dev of its own, so that a
// tool that replaced it could not harm the machine's.
TEST_F(ToolFiles, DevStdoutIsTheToolsOwnStandardOutput) {
    const Outcome probe = RunShell("unshare --mount true");
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
    const std::string script =
        "unshare --mount sh -c 'mount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout"
        " && echo old >appended"
        " && \"$OVELFEATURE\" decode ok.enc /dev/stdout >>appended"
        " && \"$OVELFEATURE\" decode ok.enc /dev/stdout | cat"
        " && test -L /dev/stdout && echo still a symlink'";
    const Outcome outcome = InFiles(script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string(kText) + "still a symlink\n");
    // Written through the descriptor the shell opened for appending, not over the file.
    EXPECT_EQ(ReadFile(files_.Join("appended")), std::string("old\n") + kText);
}

}  // namespace

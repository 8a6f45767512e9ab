// The built update, run in a scratch data directory on drive F: with the
// sample distribution in a drive of its own: the whole dialogue, its exit
// codes, the console bytes and the tree it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "helpers.h"

using updt::Bytes;

namespace {

// Tests that compare a run's whole output build on this text, byte for byte. It ends with the
// first question, so whatever update prints after the first key is appended to it. A repeated
// question prints again only its own line, after two line breaks.
const std::string INSTRUCTIONS =
    "\r\n\r\n\r\nThis program will prompt you for:"
    "\r\n\r\n 1) network type you are updating on (IBM compatible or Novell)"
    "\r\n\r\n 2) a drive, path to copy/update the Korvani executables in"
    "\r\n\r\nIf you are updating a version 1.0 Single Postoffice version then"
    "\r\nyou will also be prompted for:"
    "\r\n\r\n 3) a name for the postoffice you are updating (1 to 10 characters)"
    "\r\n\r\n 4) a name for the network (organization) this postoffice resides at"
    "\r\n    (1 to 10 characters)"
    "\r\n\r\nNOTE: the Korvani database directory must be the current"
    "\r\ndirectory during an update.  If version 1.0 please make a backup first."
    "\r\n\r\nContinue with update (y/n)?:  ";
// Here the line feeds come before the single carriage return, unlike in the other prompts. The
// comparisons are exact, so the order has to stay as it is.
const std::string NETWORK_PROMPT = "\n\n\n\n\rEnter network type (i = IBM compatible, n = Novell):  ";
const std::string PATH_PROMPT = "\r\n\r\n\r\nEnter drive, path for executables:  ";
const std::string START_PROMPT = "\r\n\r\n\r\nStart update process (y/n)?:  ";
// Printed when the input ends at one of the questions. The end of the input at a disk prompt has a
// text of its own, which InputEndingAtADiskPromptStopsWithTwo checks.
const std::string INPUT_ENDED = "\r\nEnd of input while waiting for an answer, update stopped\r\n";

// One source folder and its files in the order in which the copier announces them. The names are
// in lower case, as the copier prints them; on the host, both the source and the copy are looked
// up in upper case.
struct Group {
    const char* dir;
    std::vector<const char*> files;
};
// The order is part of the expected output: copier_lines walks this table from top to bottom and
// places the disk prompts by index, before entries 2 and 4. A folder inserted or moved here shifts
// those prompts unless the two indexes are changed as well.
const std::vector<Group> DISTRIBUTION = {
    {"UTIL", {"popkey.exe", "kvver.exe", "kvver.ver", "mailflag.exe", "xfertbl.glb", "korvani.tpl",
              "korvext.tpl", "netkorv.tpl", "unloadit.com", "unloadop.com"}},
    {"RAZEDEZ", {"razedez.exe", "razedez.hlp", "errpoadm.glb"}},
    {"ZOVUDO", {"zovudo.exe", "zovudo.hlp", "errmailr.glb"}},
    {"WATCHER", {"watcher.exe", "watcher.hlp", "errwatch.glb", "pclink.exe", "opdesk.exe"}},
    {"XGATE", {"extgate.exe", "liveadm.exe", "liveadm.hlp"}},
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char above 127 may have.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Takes the last three characters without looking for a dot, so a name must have at least three;
// with fewer the subtraction wraps round and substr throws. "kvver.ver" gives "VER".
std::string ext_of(const std::string& name) { return upper(name.substr(name.size() - 3)); }

// Where the copier puts a file, as the system names it and as a host path.
std::string dest_text(const std::string& name) {
    // The test is made in upper case but the text keeps the name's own case: "errpoadm.glb"
    // becomes F:\PO\glb\errpoadm.glb.
    std::string ext = ext_of(name);
    // The subdirectory is named by the file name's own last three characters.
    if (ext == "GLB" || ext == "TPL" || ext == "HLP") return "F:\\PO\\" + name.substr(name.size() - 3) + "\\" + name;
    // Whatever is not GLB, TPL or HLP counts as a program, so "kvver.ver" and "unloadit.com" go to
    // the executables directory too.
    return "F:\\EXE\\" + name;
}
// The host counterpart of dest_text, and the two must choose the directory by the same rule. Here
// directory and name are both in upper case: "korvani.tpl" is looked for at TPL/KORVANI.TPL below
// the data directory.
std::string dest_host(const updt::Volume& v, const std::string& name) {
    std::string ext = ext_of(name);
    if (ext == "GLB" || ext == "TPL" || ext == "HLP") return v.po() + "/" + ext + "/" + upper(name);
    return v.exe() + "/" + upper(name);
}

// The copier's lines over the sample distribution, whose folders all lie in
// one drive: the disks count as combined.
std::string copier_lines(const std::string& source) {
    // UTIL and RAZEDEZ are copied without a prompt, then one prompt precedes ZOVUDO and WATCHER
    // together, and another precedes XGATE. A complete run therefore needs two more input lines
    // after the start question, which is why such inputs end in two empty lines.
    std::string out;
    for (size_t g = 0; g < DISTRIBUTION.size(); ++g) {
        if (g == 2) out += "\r\n\r\nInsert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n";
        if (g == 4) out += "\r\n\r\nInsert EXTGATE DISK in drive, press any key to continue\r\n";
        for (const char* f : DISTRIBUTION[g].files) {
            out += "\r\n" + source + "\\" + DISTRIBUTION[g].dir + "\\" + f + " -> " + dest_text(f);
        }
    }
    return out;
}

// The length is compared first, because with a tail longer than the text the start position would
// wrap round and compare would throw.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A version 2.0 data directory without pogen: the tree and a master record.
void make_bare_v2(const updt::Volume& v, uint8_t type = 1) {
    // The directories come first, since the master record is written into GLB, one of them.
    for (const auto& d : updt::db_dir_names()) ts::make_dirs(v.po() + "/" + d);
    // Byte 150 holds the network type: 1 for IBM compatible and 2 for Novell, as the refresh test
    // shows when the answer N turns 1 into 2. The default of 1 lets a test that answers n see
    // whether the record was rewritten.
    Bytes master(176, 0);
    master[150] = type;
    master[115] = 10;
    ts::write_bytes(v.po() + "/GLB/MASTER.GLB", master);
}

// The file may be read-only already, left so by an earlier installation, and then could not be
// opened for writing. So write permission is given first and taken away again once the contents
// are in.
void make_read_only(const std::string& host, const std::string& contents) {
    ::chmod(host.c_str(), 0644);
    ts::write_text(host, contents);
    ::chmod(host.c_str(), 0444);
}

TEST(UpdateRun, RefreshesAVersion2PostofficeMadeByPogen) {
    updt::Volume v;
    // A fatal assertion inside a helper returns from that helper only. The check for a fatal
    // failure that follows ends this test too, instead of running update over a half-made
    // postoffice.
    updt::make_v2_postoffice(v, "i", "net1", "po1");
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const Bytes master_before = ts::read_bytes(v.po() + "/GLB/MASTER.GLB");
    ASSERT_EQ(master_before.size(), 176u);
    ASSERT_EQ(master_before[150], 1);
    // A stray network file: a version 2.0 database is not asked for names and
    // converts nothing, and the file is kept aside with any other stray.
    ts::write_text(v.po() + "/NETWORK.MAI", "stray network file");
    ts::write_text(v.po() + "/NOTES.TXT", "stray notes");
    // The earlier installation's files are read-only; two of them differ.
    make_read_only(v.exe() + "/POPKEY.EXE", "old popkey");
    // One old file lies in the executables directory and one below the data directory, so that the
    // replacement of a read-only file is tested at both kinds of destination.
    make_read_only(v.po() + "/GLB/ERRPOADM.GLB", "old error texts");
    // Listed after the strays are planted, so they are in this list and have to be taken out again
    // when the expected tree is built below.
    std::vector<std::string> tree_before = ts::list_tree(v.po());

    // The last -D option wins; the disks are in B:.
    ts::RunResult r = ts::run(ts::bin("update"), {"-Dx", "ignored", "-dB"}, v.po(),
                              {{"KORVANI_DRIVE_F", v.root.path}, {"KORVANI_DRIVE_B", ts::dist_dir()}},
                              "y\nN\nF:\\EXE\ny\n\n\n", 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    // A prompt ends in two spaces; the backspace steps back over the second and the key is echoed
    // in its place, in the case in which it was typed. The path is not echoed, so START_PROMPT
    // follows PATH_PROMPT directly.
    std::string want = INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bN" + PATH_PROMPT + START_PROMPT +
                       "\by" + "\r\nKept 2 files from the database directory in F:\\PO\\KEPT0001" +
                       "\r\n" + copier_lines("B:") +
                       "\r\n\r\n\r\nAll executables are in:        F:\\EXE"
                       "\r\nAll data files are in:         F:\\PO"
                       "\r\nLocal postoffice name is:      PO1"
                       "\r\nLocal network name is:         NET1"
                       "\r\nNetwork Type:                  Novell"
                       "\r\n\r\nUPDATE PROCESS COMPLETED\r\n";
    EXPECT_EQ(r.out, want);

    // The whole record is compared, so the test also fails if update touches any byte besides the
    // network type.
    Bytes master_after = master_before;
    master_after[150] = 2;
    EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB"), master_after);

    EXPECT_EQ(ts::read_text(v.po() + "/KEPT0001/NETWORK.MAI"), "stray network file");
    EXPECT_EQ(ts::read_text(v.po() + "/KEPT0001/NOTES.TXT"), "stray notes");
    std::vector<std::string> tree_after = ts::list_tree(v.po());
    // The expected tree is the old one without the two strays, plus the holding directory. As
    // nothing else is added, the copier's files below the data directory must have replaced files
    // of the same names.
    std::vector<std::string> tree_want;
    for (const auto& p : tree_before) {
        if (p != "NETWORK.MAI" && p != "NOTES.TXT") tree_want.push_back(p);
    }
    for (const char* p : {"KEPT0001/", "KEPT0001/.MANIFEST", "KEPT0001/NETWORK.MAI", "KEPT0001/NOTES.TXT"}) {
        tree_want.push_back(p);
    }
    // The holding directory's entries were appended at the end, and the vectors are compared
    // element by element, so the order has to be restored first.
    std::sort(tree_want.begin(), tree_want.end());
    EXPECT_EQ(tree_after, tree_want);

    for (const Group& g : DISTRIBUTION) {
        for (const char* f : g.files) {
            std::string host = dest_host(v, f);
            SCOPED_TRACE(host);
            EXPECT_EQ(ts::read_bytes(host), ts::read_bytes(ts::dist_dir() + "/" + g.dir + "/" + upper(f)));
            struct stat st{};
            ASSERT_EQ(::stat(host.c_str(), &st), 0);
            // None of the write bits for owner, group or others may be set: the copies are
            // read-only, like the files they replaced.
            EXPECT_EQ(st.st_mode & 0222, 0u);
        }
    }
    ts::expect_kvcheck_clean(v.po());
}

// A GLB directory without its master file and a NETWORK.MAI alone do not make a database. The
// refusal comes after the first question has been answered, not at the start.
TEST(UpdateRun, NoMasterFileOfEitherVersion) {
    updt::Volume v;
    ts::make_dirs(v.po() + "/GLB");
    ts::write_text(v.po() + "/NETWORK.MAI", "not enough");
    ts::RunResult r = v.update("y\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, INSTRUCTIONS + "\by" + "\n\rKorvani is not on the current directory");
    EXPECT_TRUE(ts::exists(v.po() + "/NETWORK.MAI"));
}

// Each question's refusal, the keys that are passed over, and the end of the
// input at every point where an answer is awaited.
TEST(UpdateRun, AnswersAndTheirExitCodes) {
    // The two yes/no questions echo a wrong key and ask again, and an empty line counts as the key
    // \r: "x\n\nN\n" gives an echoed x, an echoed \r and then the accepted N. The network question
    // passes over wrong keys without an echo, so q and the empty line leave no trace in the
    // expected tail.
    struct Case {
        const char* what;
        std::string input;
        int exit_code;
        std::string tail;  // what the run prints after the instructions
    } cases[] = {
        {"no at the first question", "n\n", 2, "\bn"},
        {"other keys repeat the question", "x\n\nN\n", 2,
         "\bx\r\n\r\nContinue with update (y/n)?:  \b\r\r\n\r\nContinue with update (y/n)?:  \bN"},
        {"no at the start question, network keys passed over", "Y\nq\n\ni\nF:\\EXE\nx\nn\n", 3,
         "\bY" + NETWORK_PROMPT + "\bi" + PATH_PROMPT + START_PROMPT +
             "\bx\r\n\r\nStart update process (y/n)?:  \bn"},
        {"input ends at the first question", "", 2, INPUT_ENDED},
        {"input ends at the network type", "y\nz\n", 2, "\by" + NETWORK_PROMPT + INPUT_ENDED},
        {"input ends at the path", "y\nn\n", 2, "\by" + NETWORK_PROMPT + "\bn" + PATH_PROMPT + INPUT_ENDED},
        {"input ends at the start question", "y\nn\nF:\\EXE\n", 2,
         "\by" + NETWORK_PROMPT + "\bn" + PATH_PROMPT + START_PROMPT + INPUT_ENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updt::Volume v;
        make_bare_v2(v);
        ts::make_dirs(v.exe());
        const Bytes master = ts::read_bytes(v.po() + "/GLB/MASTER.GLB");
        ts::RunResult r = v.update(c.input);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, INSTRUCTIONS + c.tail);
        // Every case stops before the start question gets its yes, so neither the master record
        // nor the executables directory may have changed.
        EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB"), master);
        EXPECT_TRUE(ts::list_tree(v.exe()).empty());
    }
}

TEST(UpdateRun, AVersion2MasterRecordThatCannotBeRewrittenEndsWithThree) {
    updt::Volume v;
    make_bare_v2(v);
    ts::make_dirs(v.exe());
    // Replaces the full record of 176 bytes with one of 100. The file still exists, so the
    // database counts as version 2.0 and all the questions are asked; the failure shows only once
    // the start question is answered.
    ts::write_bytes(v.po() + "/GLB/MASTER.GLB", Bytes(100, 1));
    ts::RunResult r = v.update("y\nn\nF:\\EXE\ny\n\n\n");
    EXPECT_EQ(r.exit_code, 3);
    // Exit code 3 is also what a no at the start question gives. The echoed y at the end of the
    // output tells the two apart.
    EXPECT_EQ(r.out, INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bn" + PATH_PROMPT + START_PROMPT + "\by");
    EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB"), Bytes(100, 1));
    // No program was copied, so the master record is dealt with before the copier starts.
    EXPECT_TRUE(ts::list_tree(v.exe()).empty());
}

TEST(UpdateRun, InputEndingAtADiskPromptStopsWithTwo) {
    updt::Volume v;
    make_bare_v2(v);
    ts::make_dirs(v.exe());
    // There is no line left after the start question's y, so the first disk prompt, the one before
    // ZOVUDO, meets the end of the input.
    ts::RunResult r = v.update("y\nn\nF:\\EXE\ny\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(ends_with(r.out, "Insert ZOVUDO/WATCHER DISK in drive, press any key to continue\r\n"
                                 "\r\nEnd of input while waiting for a disk\r\n"))
        << r.out;
}

// The executables path answers: how each is made absolute, tested, refused or
// asked again. A path that passes leads to the start question, answered no.
TEST(UpdateRun, ExecutablesPathAnswers) {
    const std::string refused_empty = "\r\nError! Illegal pathname.\r\n";
    // An accepted path shows itself by the start question; the n added to every input answers it
    // and gives exit code 3. A refused path ends the run with 2, leaving that n unread.
    const std::string started = START_PROMPT + "\bn";
    // The longest answer taken: 67 characters are looked up as a directory name, and one more
    // gives the same refusal as an empty line.
    const std::string long67 = std::string(67, 'L');
    struct Case {
        const char* what;
        std::string answers;  // lines
        ts::Env env;
        int exit_code;
        std::string tail;  // after the first path prompt
    } cases[] = {
        {"relative, below the data directory", "BIN\n", {}, 2, "\r\nSubdirectory F:\\PO\\BIN not found."},
        {"relative, existing", "EXEDIR\n", {}, 3, started},
        {"leading backslash", "\\EXE\n", {}, 3, started},
        {"leading backslash, missing", "\\NOPE\n", {}, 2, "\r\nSubdirectory F:\\NOPE not found."},
        {"a trailing backslash passes untested", "\\NOPE\\\n", {}, 3, started},
        {"drive path with a trailing backslash", "D:\\BIN\\\n", {}, 2, "\r\nSubdirectory D:\\BIN not found."},
        {"forward slashes", "D:/BIN/\n", {}, 2, "\r\nSubdirectory D:\\BIN not found."},
        {"bare drive at its root passes untested", "D:\n", {}, 3, started},
        {"bare drive with a current directory", "d:\n", {{"KORVANI_CWD_D", "\\WORK"}}, 2,
         "\r\nSubdirectory d:\\WORK not found."},
        {"drive and backslash stand for its current directory", "D:\\\n", {{"KORVANI_CWD_D", "\\TOOLS"}}, 3,
         started},
        {"unavailable drive is asked again", "q:\nD:\n", {}, 3,
         "\r\nInvalid drive \"Q:\"" + PATH_PROMPT + started},
        {"an ordinary file passes", "D:\\TOOLS\\PROGRAM.EXE\n", {}, 3, started},
        {"a final dot searches the directory itself", "EXEDIR\\.\n", {}, 3, started},
        {"a final dot below nothing", "NOPE\\.\n", {}, 2, "\r\nSubdirectory F:\\PO\\NOPE\\. not found."},
        {"empty", "\n", {}, 2, refused_empty},
        {"67 characters are an answer", long67 + "\n", {}, 2,
         "\r\nSubdirectory F:\\PO\\" + long67 + " not found."},
        {"68 characters are an illegal pathname", long67 + "X\n", {}, 2, refused_empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updt::Volume v;
        // With a version 2.0 database the path question follows the network type directly; version
        // 1.0 would ask for names in between.
        make_bare_v2(v);
        // These directories decide the cases. F:\EXE, F:\PO\EXEDIR and D:\TOOLS exist; BIN, NOPE
        // and WORK exist nowhere. So EXEDIR, taken from the data directory, passes, while BIN is
        // reported as F:\PO\BIN.
        ts::make_dirs(v.root / "EXE");
        ts::make_dirs(v.po() + "/EXEDIR");
        ts::make_dirs(v.root / "D/TOOLS");
        ts::write_text(v.root / "D/TOOLS/PROGRAM.EXE", "a file");
        ts::Env env = c.env;
        // Drive D: is set for every case, on top of the case's own settings. Q: is given no
        // directory, which is what makes it the unavailable drive.
        env.push_back({"KORVANI_DRIVE_D", v.root / "D"});
        ts::RunResult r = v.update("y\nn\n" + c.answers + "n\n", env);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_EQ(r.out, INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bn" + PATH_PROMPT + c.tail);
    }
}

TEST(UpdateRun, ALongDataDirectoryIsNeverCut) {
    updt::Volume v;
    const std::string deep = std::string(40, 'D') + "/" + std::string(40, 'E');
    const std::string host = v.root / deep;
    for (const auto& d : updt::db_dir_names()) ts::make_dirs(host + "/" + d);
    // A record of zeros is enough, because the run ends at the path question, before the record
    // would be rewritten.
    ts::write_bytes(host + "/GLB/MASTER.GLB", Bytes(176, 0));
    ts::RunResult r = ts::run(ts::bin("update"), {"-DA"}, host, v.env(), "y\nn\nBIN\n", 60);
    EXPECT_EQ(r.exit_code, 2);
    const std::string want = "\r\nSubdirectory F:\\" + std::string(40, 'D') + "\\" + std::string(40, 'E') +
                             "\\BIN not found.";
    EXPECT_TRUE(ends_with(r.out, want)) << r.out;
}

TEST(UpdateRun, WriteFailureWhileCopyingEndsWithEight) {
    updt::Volume v;
    make_bare_v2(v);
    ts::make_dirs(v.exe());
    // The first write is the master record's; the second the first program's.
    ts::RunResult r = v.update("y\nn\nF:\\EXE\ny\n\n\n", {{"KORVANI_FAULT", "write:2"}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 8) << r.out;
    EXPECT_TRUE(ends_with(r.out, START_PROMPT + "\by\r\n\r\nA:\\UTIL\\popkey.exe -> F:\\EXE\\popkey.exe"
                                                "\r\nError in writing popkey.exe"))
        << r.out;
    // The new network type is already in the record and stays there: a failure in the copier does
    // not undo the step before it.
    EXPECT_EQ(ts::read_bytes(v.po() + "/GLB/MASTER.GLB")[150], 2);
}

TEST(UpdateRun, PostofficeAndNetworkNamesOfASinglePostofficeDatabase) {
    updt::Volume v;
    ts::make_dirs(v.po());
    ts::write_bytes(v.po() + "/MASTER.MAI", Bytes(176, 0));
    // After the network type, the empty line, the name of 11 characters and the one with a space
    // are refused, and the 10 characters of abcdefghij are accepted. For the network, ac-me and
    // ac.me are refused and acme_1 is accepted. The input then ends at the path question.
    ts::RunResult r = v.update("y\nn\n\nabcdefghijk\nsa les\nabcdefghij\nac-me\nac.me\nacme_1\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2);
    const std::string po = "\r\n\r\nEnter name for the postoffice (max. 10 chars):  ";
    const std::string po_error = "\r\nError! Illegal postoffice name";
    const std::string net = "\r\nEnter name for the network (max. 10 chars):  ";
    const std::string net_error = "\r\nError! Illegal network name";
    EXPECT_EQ(r.out, INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bn" + po + po_error + po + po_error + po +
                         po_error + po + net + net_error + net + net_error + net + PATH_PROMPT + INPUT_ENDED);
}

// Beside a version 2.0 master file, MASTER.MAI still makes the database one
// of version 1.0: a single-postoffice one, whose names are asked for.
TEST(UpdateRun, BothMasterFilesMeanVersion1) {
    updt::Volume v;
    make_bare_v2(v);
    ts::write_bytes(v.po() + "/MASTER.MAI", Bytes(176, 0));
    ts::RunResult r = v.update("y\ni\n");
    EXPECT_EQ(r.exit_code, 2);
    // The question for the postoffice name is the proof: a version 2.0 database would have gone
    // from the network type straight to the path.
    EXPECT_EQ(r.out, INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bi" +
                         "\r\n\r\nEnter name for the postoffice (max. 10 chars):  " + INPUT_ENDED);
}

// A version 1.0 data directory with nothing in it but MASTER.MAI, made afresh for each test. It is
// enough to bring a run through all the questions and the making of the subdirectories, but it
// holds no accounts to convert.
struct V1Dirs : ::testing::Test {
    updt::Volume v;
    void SetUp() override {
        ts::make_dirs(v.po());
        ts::make_dirs(v.exe());
        ts::write_bytes(v.po() + "/MASTER.MAI", Bytes(176, 0));
    }
    // The two empty lines at the end would answer the disk prompts; both tests stop before the
    // copier asks for them.
    ts::RunResult run() { return v.update("y\nn\nsales\nacme\nF:\\EXE\ny\n\n\n"); }
    // The output up to the point where the first subdirectory is made. The names and the path are
    // not echoed, so their prompts follow one another directly.
    const std::string before_dirs = INSTRUCTIONS + "\by" + NETWORK_PROMPT + "\bn" +
                                    "\r\n\r\nEnter name for the postoffice (max. 10 chars):  " +
                                    "\r\nEnter name for the network (max. 10 chars):  " + PATH_PROMPT +
                                    START_PROMPT + "\by" +
                                    "\r\n\r\n\r\nCreating database subdirectories in F:\\PO\r\n";
};

TEST_F(V1Dirs, TheFiftySubdirectoriesMissingOnesOnly) {
    // Some of the directories are there beforehand, one with a file in it. They must be passed
    // over without an error message, and the file must survive.
    ts::make_dirs(v.po() + "/MAI/MA3");
    ts::write_text(v.po() + "/MAI/MA3/00000003.MAI", "kept");
    ts::make_dirs(v.po() + "/FOLDERS/PUB");
    ts::RunResult r = run();
    ASSERT_FALSE(r.timed_out);
    // Converting an empty database fails later (no accounts); the directories
    // are made before that.
    EXPECT_EQ(r.exit_code, 5) << r.out;
    // Only the beginning is compared, since the messages of the failed conversion follow it.
    EXPECT_EQ(r.out.substr(0, before_dirs.size()), before_dirs);
    EXPECT_EQ(r.out.find("Error in creating"), std::string::npos);
    for (const auto& d : updt::db_dir_names()) EXPECT_TRUE(ts::is_dir(v.po() + "/" + d)) << d;
    EXPECT_EQ(ts::read_text(v.po() + "/MAI/MA3/00000003.MAI"), "kept");
    EXPECT_TRUE(ts::exists(v.po() + "/MASTER.MAI"));
}

TEST_F(V1Dirs, AFailureAtMA7StopsWithFour) {
    // A name the host refuses to create although no search reports it.
    ts::make_dirs(v.po() + "/MAI");
    // The link points to nothing, so a lookup that follows it finds no such name, while making a
    // directory there fails because the link itself takes up the name.
    std::filesystem::create_symlink(v.root / "nowhere", v.po() + "/MAI/MA7");
    ts::RunResult r = run();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_EQ(r.out, before_dirs + "\r\nError in creating MAI\\MA7 subdirectory.\r\n");
    // The two lists fix the order of creation: FOLDERS, XTN and MA0 to MA6 come before the failure
    // and stay, while the rest of MAI and the ATT directories come after it and are never tried.
    for (const char* d : {"MAI/MA0", "MAI/MA6", "FOLDERS/LOC", "XTN"}) EXPECT_TRUE(ts::is_dir(v.po() + "/" + d)) << d;
    for (const char* d : {"MAI/MA8", "MAI/MAF", "ATT/AT0"}) EXPECT_FALSE(ts::exists(v.po() + "/" + d)) << d;
    EXPECT_TRUE(ts::exists(v.po() + "/MASTER.MAI"));
}

}  // namespace

namespace {

// The last -D option wins; when the winner has no drive letter the copier
// would have no drive to look in, so update refuses to start.
TEST(UpdateOptions, AWinningDriveOptionWithoutItsLetterIsRefused) {
    updt::Volume v;
    ts::make_dirs(v.po());
    struct Case {
        std::vector<std::string> args;
        bool refused;
    } cases[] = {
        {{"-DB", "-D"}, true},
        {{"-d"}, true},
        {{"-D", "-DB"}, false},
    };
    for (const Case& c : cases) {
        // The answer n ends an accepted run with 2 as well, so the exit code cannot tell a refusal
        // apart; only the output can. The data directory is empty, which does not matter, because
        // the master file is looked for after the first question.
        ts::RunResult r = ts::run(ts::bin("update"), c.args, v.po(), v.env(), "n\n", 60);
        EXPECT_EQ(r.exit_code, 2) << r.out;
        if (c.refused) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "update: -D must be followed by the letter of the source drive\n");
        } else {
            // rfind with position 0 can match only at the very start, so this tests that the
            // output begins with the instructions.
            EXPECT_EQ(r.out.rfind("\r\n\r\n\r\nThis program will prompt you for:", 0), 0u) << r.out;
        }
    }
}

}  // namespace

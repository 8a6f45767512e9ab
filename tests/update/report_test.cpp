// What update checks before its first change and what it tells beside its
// transcript: the version 1.0 mask found or refused, the pre-flight, host
// names that must not become paths, the tally and the holding directory's
// list, short reads, and the progress line on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

#include "pty.h"
#include "v1fixture.h"

namespace v1t {
namespace {

namespace fs = std::filesystem;

// Every file and directory below root with its bytes: the whole of what a
// run could change.
std::map<std::string, Bytes> snapshot(const std::string& root) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        out[rel] = e.is_regular_file() ? ts::read_bytes(e.path().string()) : Bytes{'/'};
    }
    return out;
}

Database inter_db() {
    Database db;
    db.inter_network = true;
    db.users = {{"ADMIN", "00000000", "ADMIN", 255}, {"alice", "0000001f", "alice", 1}, {"bob", "00000020", "", 1}};
    db.groups = {{"TEAM", {"ADMIN", "alice"}}};
    db.aliases["0000001f"] = {{"Boss", "00000040", "FAR", "HQ", "BOSS"}, {"Pal", "00000041", "FAR", "HQ", "PAL"},
                              {"Chum", "00000042", "FAR", "HQ", "CHUM"}};
    for (const char* id : {"00000051", "00000052", "00000053"}) {
        Letter l{id, 1, "ADMIN", {"alice"}};
        l.subject = std::string("Letter ") + id;
        l.text = {"line one", "line two"};
        db.letters.push_back(l);
    }
    db.mailbags = {{"0000001f",
                    {{"00000051", "ADMIN", "a", false, 1}, {"00000052", "ADMIN", "b", false, 2},
                     {"00000053", "ADMIN", "c", false, 3}}},
                   {"00000020", {}}};
    return db;
}

Database single_db(std::vector<User> users) {
    Database db;
    db.users = std::move(users);
    db.mailbags = {{"00000000", {}}};
    return db;
}

ts::Env without_mask(const Volume& v, ts::Env extra = {}) {
    ts::Env env;
    for (auto& kv : v.env(std::move(extra))) {
        if (kv.first != "KORVANI_V1_MASK") env.push_back(kv);
    }
    return env;
}

ts::RunResult run_with(const Volume& v, const Database& db, const ts::Env& env,
                       const std::vector<std::string>& args = {"-DA"}) {
    return ts::run(ts::bin("update"), args, v.po(), env, answers(db), 120);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The account names ACCESS.GLB holds, descrambled record by record.
std::vector<std::string> account_names(const Volume& v) {
    Bytes glb = ts::read_bytes(v.at("GLB/ACCESS.GLB"));
    std::vector<std::string> names;
    for (size_t at = 0; at + 586 <= glb.size(); at += 586) {
        Bytes rec = unscramble_record(slice(glb, at, 586));
        if (get16(rec, 0) != 0) names.push_back(get_text(rec, 2, 11));
    }
    return names;
}

TEST(V1Mask, FoundWhenNotSetAndRefusedWhenWrong) {
    struct Case {
        const char* what;
        bool inter;
        std::vector<User> users;  // single-postoffice only
        bool set;
        const char* setting;
        int exit_code;
        const char* err_part;
    } cases[] = {
        {"found, inter-network", true, {}, false, "", 10, "The version 1.0 files are masked with 0x5A (found from ACCESS.MAI"},
        {"found, one account", false, {{"ADMIN", "00000000"}}, false, "", 10, "masked with 0x5A"},
        {"setting fits", true, {}, true, "0x5A", 10, ""},
        {"wrong setting, inter-network", true, {}, true, "0x6B", 6,
         "KORVANI_V1_MASK=0x6B does not fit this database: the database is masked with 0x5A; set KORVANI_V1_MASK=0x5A"},
        {"wrong setting, single", false, {{"ADMIN", "00000000"}, {"carl", "00000031"}}, true, "107", 5,
         "the database is masked with 0x5A; set KORVANI_V1_MASK=0x5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        Database db = c.inter ? inter_db() : single_db(c.users);
        write_database(db, v.po());
        auto before = snapshot(v.root.path);
        ts::Env env = without_mask(v);
        if (c.set) env.push_back({"KORVANI_V1_MASK", c.setting});
        ts::RunResult r = run_with(v, db, env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (*c.err_part) {
            EXPECT_TRUE(has(r.err, c.err_part)) << r.err;
        }
        if (!c.set) {
            EXPECT_TRUE(has(r.err, "masked with")) << r.err;
        }
        if (c.set && c.exit_code == 10) {
            EXPECT_FALSE(has(r.err, "masked with")) << r.err;
        }
        if (c.exit_code == 10) {
            std::vector<std::string> want;
            for (const User& u : db.users) want.push_back(u.mailbox);
            EXPECT_EQ(account_names(v), want);
            if (c.inter) {
                // The letters are read with the mask settled as well.
                const DecodedLetter letter = decode_letter(letter_path(v, "00000051"));
                EXPECT_EQ(letter.read_result, 0);
                EXPECT_EQ(letter.text, (std::vector<std::string>{"line one", "line two"}));
            }
        } else {
            EXPECT_EQ(snapshot(v.root.path), before) << "a refused mask changed the tree";
            EXPECT_FALSE(has(r.out, "Creating database subdirectories")) << r.out;
        }
    }
}

TEST(V1Mask, NoMaskThatFitsOrFilesThatDisagreeChangeNothing) {
    struct Case {
        const char* what;
        const char* file;
        size_t at;
        uint8_t value;
        const char* err_part;
    } cases[] = {
        // An in-use word of 2 fits no mask.
        {"no mask fits", "ACCESS.MAI", 0, 2 ^ MASK, "ACCESS.MAI does not read as a version 1.0 file under any mask"},
        // A group name without its zero byte.
        {"files disagree", "GROUP.MAI", 12, 'X' ^ MASK,
         "ACCESS.MAI is masked with 0x5A but GROUP.MAI does not read with that mask"},
        // The first member's name runs to the end of its field.
        {"a member record disagrees", "GROUP.GRP", 28 + 21, 'X' ^ MASK,
         "ACCESS.MAI is masked with 0x5A but GROUP.GRP does not read with that mask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        Database db = inter_db();
        write_database(db, v.po());
        Bytes bytes = ts::read_bytes(v.at(c.file));
        size_t from = std::string(c.file) == "GROUP.MAI" ? 2 : 28;
        for (size_t i = from; i < c.at && std::string(c.file) != "ACCESS.MAI"; ++i) bytes[i] = 'X' ^ MASK;
        bytes[c.at] = c.value;
        ts::write_bytes(v.at(c.file), bytes);
        auto before = snapshot(v.root.path);
        for (bool set : {false, true}) {
            ts::RunResult r = run_with(v, db, set ? v.env() : without_mask(v));
            EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
            EXPECT_TRUE(has(r.err, c.err_part)) << r.err;
            EXPECT_EQ(snapshot(v.root.path), before);
        }
    }
}

// The account files are read in blocks: a record far past the first block
// that fits no mask, or not the deciding file's, is found all the same.
TEST(V1Mask, ARecordPastTheFirstBlockCounts) {
    struct Case {
        const char* file;
        size_t record_size;
        const char* err_part;
    } cases[] = {
        {"ACCESS.MAI", 586, "ACCESS.MAI does not read as a version 1.0 file under any mask"},
        {"ACCESS2.MAI", 64, "ACCESS.MAI is masked with 0x5A but ACCESS2.MAI does not read with that mask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Volume v;
        Database db = inter_db();
        for (int i = 0; i < 1500; ++i) {
            char mailbag[16];
            std::snprintf(mailbag, sizeof mailbag, "%08x", 0x1000 + i);
            db.users.push_back({"u" + std::to_string(i), mailbag, "", 1});
        }
        write_database(db, v.po());
        Bytes bytes = ts::read_bytes(v.at(c.file));
        ASSERT_GT(bytes.size(), 80 * 1024u);
        // The in-use word's high byte of the last record is no longer zero.
        bytes[bytes.size() / c.record_size * c.record_size - c.record_size + 1] = 1 ^ MASK;
        ts::write_bytes(v.at(c.file), bytes);
        auto before = snapshot(v.root.path);
        ts::RunResult r = run_with(v, db, without_mask(v));
        EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.err_part)) << r.err;
        EXPECT_EQ(snapshot(v.root.path), before);
    }
}

TEST(Preflight, AFailedCheckNamesWhatAndChangesNothing) {
    struct Case {
        const char* what;
        void (*spoil)(const Volume&);
        std::vector<std::string> args;
        int exit_code;
        const char* err_part;
    } cases[] = {
        {"a mailbag without its key", [](const Volume& v) { fs::remove(v.at("0000001F.KEY")); }, {"-DA"}, 6,
         "The mailbag 0000001f.MBG has no key file 0000001f.KEY; nothing was changed"},
        {"executables path is a plain file",
         [](const Volume& v) {
             fs::remove_all(v.exe());
             ts::write_text(v.exe(), "a file");
         },
         {"-DA"}, 8, "The executables directory F:\\EXE cannot take the programs (not a directory); nothing was changed"},
        {"source drive not mapped", [](const Volume&) {}, {"-DQ"}, 8,
         "The source drive Q: is not available; set KORVANI_DRIVE_Q to the directory that stands for it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v;
        Database db = inter_db();
        write_database(db, v.po());
        c.spoil(v);
        auto before = snapshot(v.root.path);
        ts::RunResult r = run_with(v, db, v.env(), c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.err_part)) << r.err;
        EXPECT_EQ(snapshot(v.root.path), before);
        EXPECT_FALSE(has(r.out, "Creating database subdirectories")) << r.out;
        EXPECT_FALSE(has(r.out, "Wrong disk")) << r.out;
    }
}

// Host names that no postoffice file can have, planted in the data directory,
// and names that differ only in case from a real file: nothing outside the
// data directory is read, changed, moved or deleted, and the planted files
// stay where they are.
TEST(ListedNames, NeverLeadOutsideTheDataDirectory) {
    Volume v;
    Database db = inter_db();
    write_database(db, v.po());
    const std::vector<std::string> planted = {"\\X", "KEPT0001\\..\\..\\X", "..\\X", "a:b", "bell\a.MAI",
                                              "\\PO\\CONTROL.MAI"};
    for (const std::string& name : planted) ts::write_text(v.po() + "/" + name, "planted " + name);
    ts::write_text(v.po() + "/control.mai", ts::read_text(v.at("CONTROL.MAI")));
    ts::write_text(v.po() + "/Notes.txt", "mixed case");
    ts::write_text(v.po() + "/NOTES.TXT", "upper case");
    // What those names would stand for as path texts.
    ts::write_text(v.root / "X", "outside");
    ts::make_dirs(v.root / "OTHER");
    ts::write_text(v.root / "OTHER/KEEP.ME", "outside too");
    // Everything but the data directory and the executables directory.
    auto outside = [&v] {
        auto all = snapshot(v.root.path);
        for (auto it = all.begin(); it != all.end();) {
            const std::string& p = it->first;
            bool inside = p == "PO" || p.rfind("PO/", 0) == 0 || p == "EXE" || p.rfind("EXE/", 0) == 0;
            it = inside ? all.erase(it) : std::next(it);
        }
        return all;
    };
    auto outside_before = outside();
    ASSERT_EQ(outside_before.count("X"), 1u);

    ts::RunResult r = run_with(v, db, v.env());
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    auto outside_after = outside();
    EXPECT_EQ(outside_after, outside_before);
    for (const std::string& name : planted) {
        EXPECT_EQ(ts::read_text(v.po() + "/" + name), "planted " + name) << name;
    }
    EXPECT_TRUE(has(r.err, "not a postoffice file, left in place: 6")) << r.err;
    // The two spellings of NOTES.TXT and of CONTROL.MAI stay inside the data
    // directory, kept or left.
    int notes = 0;
    for (const auto& [path, bytes] : snapshot(v.po())) {
        if (path.find("NOTES.TXT") != std::string::npos || path.find("Notes.txt") != std::string::npos) ++notes;
    }
    EXPECT_EQ(notes, 2);
}

std::map<std::string, std::string> manifest_lines(const Volume& v) {
    std::map<std::string, std::string> out;
    std::string text = ts::read_text(v.at("KEPT0001/.MANIFEST"));
    size_t at = text.find('\n') + 1;  // the heading
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t gap = line.find("  ");
        out[line.substr(0, gap)] = line.substr(gap + 2);
        at = end + 1;
    }
    return out;
}

TEST(Tally, CountsWhatWasConvertedAndListsEveryKeptFileWithItsReason) {
    Volume v;
    Database db = inter_db();
    db.letters[1].file = LetterFile::Missing;
    Letter welcome{"00000054", 1, "KRV", {"alice"}};
    welcome.subject = "Welcome to mail system";
    welcome.file = LetterFile::Unreadable;
    db.letters.push_back(welcome);
    db.mailbags[0].entries.push_back({"00000054", "KRV", "Welcome to mail system", false, 4});
    // A duplicate before an alias that is added: the step goes on.
    auto& aliases = db.aliases["0000001f"];
    aliases.insert(aliases.begin() + 1, PersonalAlias{"Boss", "00000043", "FAR", "HQ", "BOSS2"});
    write_database(db, v.po());
    ts::write_text(v.po() + "/STRAY.TXT", "stray");

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "\nupdate: converted 2 letters, 0 attachments, 2 mailbags, 3 accounts, "
                           "3 personal aliases, 1 group\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "  mailbag entries not converted: 2 (1 letter file missing, 1 welcome letter unreadable)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "  personal aliases not converted: 1 (1 duplicate alias name)\n")) << r.err;
    EXPECT_TRUE(has(r.err, "  files kept: 5, in F:\\PO\\KEPT0001, listed with their reasons in "
                           "F:\\PO\\KEPT0001\\.MANIFEST\n"))
        << r.err;
    // Nothing of it on standard output, and no progress off a terminal.
    EXPECT_FALSE(has(r.out, "converted")) << r.out;
    EXPECT_FALSE(has(r.err, "\x1b[")) << r.err;
    EXPECT_FALSE(has(r.err, "elapsed")) << r.err;

    std::map<std::string, std::string> want = {
        {"0000001F.ALI", "personal aliases not every one of which was converted"},
        {"0000001F.KEY", "the key of a mailbag that was kept"},
        {"0000001F.MBG", "a mailbag of which not every entry was carried over"},
        {"00000054.MAI", "a letter or attachment that no mailbag entry converted"},
        {"STRAY.TXT", "not a postoffice file"},
    };
    EXPECT_EQ(manifest_lines(v), want);
    EXPECT_EQ(holding_files(v), (std::vector<std::string>{"0000001F.ALI", "0000001F.KEY", "0000001F.MBG",
                                                          "00000054.MAI", "STRAY.TXT"}));
}

TEST(Tally, ARefreshConvertsNothingAndProgramsNotCopiedAreNamed) {
    Volume v;
    Database db = inter_db();
    write_database(db, v.po());
    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out << r.err;
    // A destination that is a directory cannot take its program.
    fs::remove(v.exe() + "/POPKEY.EXE");
    ts::make_dirs(v.exe() + "/POPKEY.EXE");
    r = run_update(v, "y\ni\nF:\\EXE\ny\n\n\n\n\n");
    ASSERT_EQ(r.exit_code, 10) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Error in copying popkey.exe")) << r.out;
    EXPECT_TRUE(has(r.err, "update: F:\\EXE\\popkey.exe: is a directory\n")) << r.err;
    EXPECT_TRUE(has(r.err, "\nupdate: found a version 2.0 database and converted nothing\n")) << r.err;
    EXPECT_TRUE(has(r.err, "  programs not copied: 1 (popkey.exe)\n")) << r.err;
}

TEST(HostReason, AFailedSubdirectoryIsNamedWithTheHostsReason) {
    Volume v;
    Database db = inter_db();
    write_database(db, v.po());
    ts::write_text(v.at("ATT"), "a plain file where a directory goes");
    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_TRUE(has(r.out, "\r\nError in creating ATT\\AT0 subdirectory.\r\n")) << r.out;
    EXPECT_TRUE(has(r.err, "update: F:\\PO\\ATT\\AT0: not a directory\n")) << r.err;
    EXPECT_TRUE(has(r.err, "update stopped with exit code 4")) << r.err;
}

// A write the host refuses in the middle of the conversion (here a file
// grows past the size the host allows, as on a full disk): the run stops with
// its code and the tally gives the host's words.
TEST(HostReason, AWriteTheHostRefusesIsNamedInTheTally) {
    Volume v;
    Database db = inter_db();
    write_database(db, v.po());
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 1000;  // ACCESS.GLB of three accounts is 1758 bytes
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ts::RunResult r = run_update(v, answers(db));
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "update stopped with exit code 6; the last change the host refused: file too large\n"))
        << r.err;
    EXPECT_TRUE(ts::exists(v.at("MASTER.MAI")));
}

// A read that comes back short in the middle of a mailbag or an .ALI file is
// never taken for its end: at every read of a run made short, the version 1.0
// file is either still there (in the data directory or kept) or everything
// in it reached the new tree.
TEST(ShortReads, InTheMiddleOfAMailbagOrAliasFileLoseNothing) {
    Database db = inter_db();
    // The source drive holds no disk, so that the sweep ends with the
    // conversion (the copier waits for a disk until the input ends).
    auto run = [&db](const Volume& v, const std::string& fault) {
        ts::make_dirs(v.root / "EMPTY");
        return ts::run(ts::bin("update"), {"-DQ"}, v.po(),
                       v.env({{"KORVANI_FAULT", fault}, {"KORVANI_DRIVE_Q", v.root / "EMPTY"}}), answers(db), 120);
    };
    long reads = 0;
    {
        Volume v;
        write_database(db, v.po());
        ts::RunResult r = run(v, "count");
        ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
        ASSERT_TRUE(has(r.out, "Wrong disk in drive")) << r.out;
        std::smatch m;
        std::regex counted("fault seam: .*reads ([0-9]+)");
        ASSERT_TRUE(std::regex_search(r.err, m, counted)) << r.err;
        reads = std::stol(m[1]);
    }
    for (long n = 1; n <= reads; ++n) {
        Volume v;
        write_database(db, v.po());
        std::string fault = "read:" + std::to_string(n) + ":short";
        ts::RunResult r = run(v, fault);
        ASSERT_FALSE(r.timed_out) << fault;
        bool mailbag_kept = ts::exists(v.at("0000001F.MBG")) || ts::exists(v.at("KEPT0001/0000001F.MBG"));
        if (!mailbag_kept && ts::exists(v.at("MBG/0000001F.MBG"))) {
            EXPECT_EQ(mailbag_entries(v, "0000001f").size(), 3u) << fault;
        }
        bool aliases_kept = ts::exists(v.at("0000001F.ALI")) || ts::exists(v.at("KEPT0001/0000001F.ALI"));
        if (!aliases_kept && ts::exists(v.at("NME/0000001F.NME"))) {
            EXPECT_EQ(alias_records(v, "0000001f").size(), 3u) << fault;
        }
    }
}

// On a terminal one line below the transcript tells how far the conversion
// is; it is cleared, and the cursor put back where the transcript left it,
// before each of the transcript's texts, so that what remains is the
// transcript as it is without a terminal.
bool reading_a_key(const termios& t) { return (t.c_lflag & ICANON) == 0; }

void press(ts::PtyRun& run, const char* key) {
    ASSERT_TRUE(run.wait_for_settings(reading_a_key));
    run.send(key);
}

TEST(Progress, OneLineOnATerminalClearedBeforeEachTextOfTheTranscript) {
    Database db = inter_db();
    Volume piped;
    write_database(db, piped.po());
    ts::RunResult plain = run_update(piped, answers(db));
    ASSERT_EQ(plain.exit_code, 10) << plain.out << plain.err;

    Volume v;
    write_database(db, v.po());
    // Without the setting the mask found is said between the transcript's lines.
    ts::PtyRun run(ts::bin("update"), {"-DA"}, v.po(), without_mask(v));
    ASSERT_TRUE(run.wait_for("Continue with update (y/n)?:  "));
    press(run, "y");
    ASSERT_TRUE(run.wait_for("Novell):  "));
    press(run, "i");
    ASSERT_TRUE(run.wait_for("Enter drive, path for executables:  "));
    run.send("F:\\EXE\r");
    ASSERT_TRUE(run.wait_for("Start update process (y/n)?:  "));
    press(run, "y");
    while (run.wait_for("press any key to continue")) press(run, " ");
    ASSERT_EQ(run.wait_exit(), 10) << run.output();
    const std::string& out = run.output();

    const std::string draw = "\r\nupdate: ";
    const std::regex clear("^\r\x1b\\[K\x1b\\[A(\x1b\\[[0-9]+G)?");
    std::string stripped;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t next = out.find(draw, at);
        if (next == std::string::npos) {
            stripped += out.substr(at);
            break;
        }
        stripped += out.substr(at, next - at);
        size_t end = out.find("\x1b[K", next);
        ASSERT_NE(end, std::string::npos) << out.substr(next);
        lines.push_back(out.substr(next + 2, end - next - 2));
        at = end + 3;
        std::smatch m;
        std::string rest = out.substr(at, 16);
        if (std::regex_search(rest, m, clear)) {
            at += static_cast<size_t>(m.length(0));
            // The cursor goes back to the column the transcript left it in.
            int column = 0;
            for (char c : stripped) column = (c == '\r' || c == '\n') ? 0 : c == '\b' ? column - 1 : column + 1;
            EXPECT_EQ(m[1].matched ? std::stoi(m[1].str().substr(2)) - 1 : 0, column) << lines.back();
        } else {
            // Nothing, the tally included, follows a progress line before
            // it is cleared.
            ADD_FAILURE() << "a progress line not cleared: " << lines.back();
        }
    }
    EXPECT_EQ(conversion_lines(stripped), conversion_lines(plain.out));
    EXPECT_TRUE(has(stripped, "Start update process (y/n)?:  \by\r\nThe version 1.0 files are masked with 0x5A"))
        << stripped;
    EXPECT_FALSE(has(plain.err, "elapsed"));

    const std::regex counted("update: mailbag [12] of 2, letters [0-3] of 3(, [a-z ]+)?, [0-9]+:[0-9]{2} elapsed");
    const std::regex phase("update: [a-z ,]+, [0-9]+:[0-9]{2} elapsed");
    bool saw_last = false, saw_phase = false;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, counted) || std::regex_match(line, phase)) << line;
        saw_last = saw_last || line.rfind("update: mailbag 2 of 2, letters 3 of 3", 0) == 0;
        saw_phase = saw_phase || has(line, "accounts and control files");
    }
    EXPECT_TRUE(saw_last);
    EXPECT_TRUE(saw_phase);
    // The tally follows the transcript's last line.
    size_t tally = stripped.find("\nupdate: converted 3 letters");
    EXPECT_NE(tally, std::string::npos) << stripped;
    EXPECT_LT(stripped.find("UPDATE PROCESS COMPLETED"), tally);
}

}  // namespace
}  // namespace v1t

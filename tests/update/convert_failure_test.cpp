// The failure exits of the conversion (5, 6 and 7) with a repeated run that
// completes, and the mends that keep bad records from doing harm: texts that
// are no identifiers, a TID that cannot be drawn, a group record that cannot
// be had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dblib/alias.h"
#include "dblib/dbfile.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
#include "v1fixture.h"

namespace v1t {
namespace {

std::string c_path(const std::string& host) {
    std::string t = host;
    for (char& c : t) {
        if (c == '/') c = '\\';
    }
    return t;
}

// Another station holding a file open with nobody else let in.
struct HeldFile {
    int handle;
    explicit HeldFile(const std::string& host)
        : handle(plat::open_file(c_path(host), plat::ACCESS_READ | plat::SHARE_DENY_ALL)) {}
    ~HeldFile() { release(); }
    void release() {
        if (handle > 0) plat::close_file(handle);
        handle = -1;
    }
};

Database small_inter() {
    Database db;
    db.inter_network = true;
    db.users = {{"ADMIN", "00000000", "ADMIN", 255}, {"alice", "0000001f", "alice", 1}};
    db.groups = {{"TEAM", {"ADMIN", "alice"}}};
    db.aliases["0000001f"] = {{"Boss", "00000040", "FAR", "HQ", "BOSS"}};
    Letter l{"00000051", 1, "ADMIN", {"alice"}};
    l.subject = "Hello";
    l.text = {"hi"};
    db.letters = {l};
    db.mailbags = {{"0000001f", {{"00000051", "ADMIN", "Hello", false, 1}}}};
    return db;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ConvertFailure, MissingAccountFileStopsSinglePostofficeWithExit5) {
    Volume v;
    Database db = small_inter();
    db.inter_network = false;
    write_database(db, v.po());
    Bytes access = ts::read_bytes(v.at("ACCESS.MAI"));
    std::filesystem::remove(v.at("ACCESS.MAI"));

    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 5) << r.out;
    EXPECT_TRUE(ends_with(r.out, "\r\n\r\n  >>TID.GLB generated")) << r.out;
    EXPECT_TRUE(ts::exists(v.at("MASTER.MAI")));

    // With the file back, a repeated run completes.
    ts::write_bytes(v.at("ACCESS.MAI"), access);
    r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    EXPECT_EQ(decode_letter(letter_path(v, "00000051")).copies, 1);
}

TEST(ConvertFailure, UnreadableAliasFileStopsInterNetworkWithExit6) {
    Volume v;
    Database db = small_inter();
    write_database(db, v.po());
    HeldFile held(v.at("0000001F.ALI"));
    ASSERT_GT(held.handle, 0);

    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 6) << r.out;
    EXPECT_TRUE(ends_with(r.out, "\r\n  Transferring 0000001f.ALI")) << r.out;
    EXPECT_TRUE(ts::exists(v.at("MASTER.MAI")));

    held.release();
    r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    std::vector<Bytes> aliases = alias_records(v, "0000001f");
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(get_text(aliases[0], 2, 31), "Boss");
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    EXPECT_EQ(holding_files(v), std::vector<std::string>{});
}

TEST(ConvertFailure, FailingGroupConversionEndsWithExit7AndKeepsTheVersion1Files) {
    Volume v;
    Database db = small_inter();
    write_database(db, v.po());
    HeldFile held(v.at("GROUP.MAI"));
    ASSERT_GT(held.handle, 0);

    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 7) << r.out;
    // The other closing steps were still attempted; MASTER.MAI stays although
    // MASTER.GLB was written, so that the database is version 1.0 again.
    EXPECT_TRUE(ends_with(r.out, "\r\n  Transferring GROUP.MAI\r\n  Transferring GROUP.GRP"
                                 "\r\n\r\n  >>GLOBAL.GLB generated\r\n  >>INQUEUE.MBG generated"
                                 "\r\n  >>INQUEUE.KEY generated"))
        << r.out;
    for (const char* kept : {"ACCESS2.MAI", "GROUP.MAI", "GROUP.GRP", "MASTER.MAI"}) {
        EXPECT_TRUE(ts::exists(v.at(kept))) << kept;
    }
    for (const char* made : {"GLB/GLOBAL.GLB", "MBG/INQUEUE.MBG", "KEY/INQUEUE.KEY", "GLB/MASTER.GLB"}) {
        EXPECT_TRUE(ts::exists(v.at(made))) << made;
    }

    held.release();
    r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    std::vector<Bytes> admin = alias_records(v, "ADMIN");
    ASSERT_EQ(admin.size(), 3u);
    EXPECT_EQ(get_text(admin[2], 2, 31), "TEAM");
    EXPECT_EQ(get16(admin[2], 0), 4);
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    // The first run's mail and aliases are not converted twice.
    EXPECT_EQ(mailbag_entries(v, "0000001f").size(), 1u);
    EXPECT_EQ(decode_letter(letter_path(v, "00000051")).copies, 1);
    EXPECT_EQ(alias_records(v, "0000001f").size(), 1u);
}

// A run that passed a group over and then failed keeps what the groups are
// converted from, so that the repeated run can go through them again.
TEST(ConvertFailure, AGroupPassedOverInARunThatFailedDoesNotStopTheRepeatedRun) {
    Volume v;
    Database db = small_inter();
    db.groups.push_back({"LOOPY", {"alice"}, false, true});
    write_database(db, v.po());
    // GLOBAL.GLB cannot be made while a directory has its name.
    ts::make_dirs(v.at("GLB/GLOBAL.GLB"));

    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 7) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nError in group file"), std::string::npos) << r.out;

    std::filesystem::remove(v.at("GLB/GLOBAL.GLB"));
    r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\nError in group file"), std::string::npos) << r.out;
    std::vector<std::string> names;
    for (const Bytes& rec : alias_records(v, "ADMIN")) names.push_back(get_text(rec, 2, 31));
    EXPECT_EQ(names, (std::vector<std::string>{"ADMIN", "alice", "TEAM"}));
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    EXPECT_EQ(holding_files(v), (std::vector<std::string>{"GROUP.GRP", "GROUP.MAI"}));
}

TEST(ConvertFailure, AMailbagNameThatIsNoIdentifierBuildsNoPath) {
    Volume v;
    Database db = small_inter();
    db.users.push_back({"mal", "../../x", "Mal", 1});
    db.users.push_back({"ok", "0000002A", "Okay", 1});
    write_database(db, v.po());

    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_NE(r.out.find("\r\n  >>ACCESS2.GLB generated\r\n\r\nWarning: error creating alias file\r\n  >>ACCESS3.GLB"),
              std::string::npos)
        << r.out;
    std::vector<std::string> names;
    for (const Bytes& rec : alias_records(v, "ADMIN")) names.push_back(get_text(rec, 2, 31));
    EXPECT_EQ(names, (std::vector<std::string>{"ADMIN", "alice", "Okay", "TEAM"}));
    // Upper-case hexadecimal digits are read as such.
    EXPECT_EQ(get32(alias_records(v, "ADMIN")[2], 41), 0x2Au);
    EXPECT_EQ(ts::list_tree(v.root.path + "/PO/NME"),
              (std::vector<std::string>{"00000000.NME", "0000001F.NME", "0000002A.NME", "ADMIN.NME"}));
    // Nothing was made beside the data directory.
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(v.root.path)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"EXE", "PO"}));
}

// ---------------------------------------------------------------------------
// In-process, in a scratch data directory

struct InDataDir {
    ts::ScratchDir dir;
    std::string previous;
    InDataDir() {
        previous = std::filesystem::current_path().string();
        for (const char* d : {"GLB", "NME", "GRP", "MEM"}) ts::make_dirs(dir / d);
        if (::chdir(dir.path.c_str()) != 0) std::abort();
        plat::working_dir_changed();
        ::setenv("KORVANI_V1_MASK", MASK_SETTING, 1);
        plat::reload_settings();
    }
    ~InDataDir() {
        if (::chdir(previous.c_str()) != 0) std::abort();
        plat::working_dir_changed();
    }
    std::string at(const std::string& rel) const { return dir / rel; }
};

Bytes access2_rec(const std::string& mailbox, const std::string& mailbag, uint32_t value) {
    Bytes rec(69, 0);
    put16(rec, 0, 1);
    put_text(rec, 2, mailbox);
    put_text(rec, 13, mailbag);
    put_text(rec, 22, mailbox);
    put32(rec, 55, value);
    return rec;
}

TEST(ConvertAliases, AUserWithoutATidGetsNoAlias) {
    InDataDir d;
    Bytes access2 = access2_rec("ann", "00000001", 0x99);
    Bytes more = access2_rec("ben", "00000002", 0x98);
    access2.insert(access2.end(), more.begin(), more.end());
    ts::write_bytes(d.at("GLB/ACCESS2.GLB"), scramble_records(access2, 69));
    // No TID.GLB: every draw fails.
    testing::internal::CaptureStdout();
    upd::Journal journal;
    upd::Conversion conversion;
    bool result = upd::create_alias_files(journal, conversion);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result);
    // The conversion is told, so that ACCESS.MAI stays for the holding
    // directory.
    EXPECT_TRUE(conversion.user_alias_missing);
    EXPECT_EQ(out, "\r\n\r\nWarning: error creating one alias record\r\n\r\nWarning: error creating one alias record");
    EXPECT_EQ(ts::read_bytes(d.at("NME/ADMIN.NME")), Bytes{});
    EXPECT_EQ(ts::read_bytes(d.at("GLB/ACCESS2.GLB")), scramble_records(access2, 69));
    EXPECT_TRUE(ts::exists(d.at("NME/00000001.NME")));
    EXPECT_EQ(ts::read_bytes(d.at("GRP/00000002.GRP")), Bytes(8, 0));
}

// A new ADMIN.NME is the file that inserting the users' aliases one by one
// into an empty file makes, byte for byte: names in order, in reverse order,
// mixed in case, and a name taken twice (without regard to case), whose
// second user gets no alias. A repeated run takes every alias from it again.
TEST(ConvertAliases, ANewAdminNmeIsTheFileThatInsertsOneByOneMake) {
    struct Case {
        const char* what;
        std::vector<std::string> full_names;  // in the order of ACCESS2.GLB
    };
    const Case cases[] = {
        {"in name order", {"ann", "ben", "cy", "dot"}},
        {"in reverse order", {"zed", "yves", "xu", "walt", "vic"}},
        {"mixed case", {"bob", "Amy", "carl", "ADA", "al"}},
        {"a name taken twice", {"ann", "Bea", "ANN", "bea ", "Cy"}},
    };
    for (const Case& c : cases) {
        InDataDir d;
        upd::Journal journal;
        upd::Conversion conversion;
        Bytes access2;
        for (size_t i = 0; i < c.full_names.size(); ++i) {
            char mailbag[32];
            std::snprintf(mailbag, sizeof mailbag, "%08zx", i + 1);
            Bytes rec = access2_rec("u" + std::to_string(i), mailbag, 0);
            std::fill(rec.begin() + 22, rec.begin() + 48, uint8_t{0});
            put_text(rec, 22, c.full_names[i]);
            access2.insert(access2.end(), rec.begin(), rec.end());
        }
        ts::write_bytes(d.at("GLB/ACCESS2.GLB"), scramble_records(access2, 69));
        ts::write_bytes(d.at("GLB/TID.GLB"), Bytes{10, 0, 0, 0});
        testing::internal::CaptureStdout();
        EXPECT_TRUE(upd::create_alias_files(journal, conversion)) << c.what;
        std::string out = testing::internal::GetCapturedStdout();
        Bytes built = ts::read_bytes(d.at("NME/ADMIN.NME"));
        EXPECT_FALSE(ts::exists(d.at("NME/ADMIN.NM$"))) << c.what;

        // The same records inserted one by one, each with the TID drawn in
        // turn, into an empty file of another data directory.
        InDataDir one_by_one;
        ts::write_bytes(one_by_one.at("NME/ADMIN.NME"), Bytes{});
        std::string refused;
        for (size_t i = 0; i < c.full_names.size(); ++i) {
            db::alias_rec alias = db::make_alias(db::ALIAS_KIND_USER, c.full_names[i], static_cast<uint32_t>(11 + i),
                                                 static_cast<uint32_t>(i * 69), static_cast<uint32_t>(i + 1));
            if (!db::alias_insert("ADMIN", alias).is(db::AliasInsert::Inserted)) refused += "\r\n\r\nWarning: error creating one alias record";
        }
        EXPECT_EQ(built, ts::read_bytes(one_by_one.at("NME/ADMIN.NME"))) << c.what;
        EXPECT_EQ(out, refused) << c.what;

        // A repeat finds every alias and changes nothing.
        Bytes accounts = ts::read_bytes(d.at("GLB/ACCESS2.GLB"));
        ts::write_bytes(d.at("GLB/TID.GLB"), Bytes{50, 0, 0, 0});
        if (::chdir(d.dir.path.c_str()) != 0) std::abort();
        plat::working_dir_changed();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(upd::create_alias_files(journal, conversion)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), refused) << c.what;
        EXPECT_EQ(ts::read_bytes(d.at("NME/ADMIN.NME")), built) << c.what;
        if (refused.empty()) {
            EXPECT_EQ(ts::read_bytes(d.at("GLB/ACCESS2.GLB")), accounts) << c.what;
        }
    }
}

TEST(ConvertGroups, AGroupThatGetsNoRecordIsPassedOverWhole) {
    InDataDir d;
    Bytes admin_alias(45, 0);
    put16(admin_alias, 0, 1);
    put_text(admin_alias, 2, "alice");
    put32(admin_alias, 33, 4);
    put32(admin_alias, 41, 0x1f);
    ts::write_bytes(d.at("NME/ADMIN.NME"), admin_alias);
    ts::write_bytes(d.at("GRP/ADMIN.GRP"), Bytes(8, 0));
    ts::write_bytes(d.at("GLB/TID.GLB"), Bytes{10, 0, 0, 0});
    // The free list points outside the file: no record can be had.
    ts::write_bytes(d.at("GLB/GROUP.GLB"), Bytes{60, 0, 0, 0});
    Database db;
    db.users = {{"alice", "0000001f"}};
    db.groups = {{"TEAM", {"alice"}}};
    write_database(db, d.dir.path);

    testing::internal::CaptureStdout();
    upd::Journal journal;
    upd::Conversion conversion;
    bool result = upd::convert_groups(journal, conversion);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_TRUE(conversion.groups_passed_over);
    EXPECT_EQ(ts::read_bytes(d.at("NME/ADMIN.NME")), admin_alias);
    EXPECT_EQ(ts::read_bytes(d.at("GLB/GROUP.GLB")), (Bytes{60, 0, 0, 0}));
    // The chain written for it went back to the free list; no member file.
    Bytes grp = ts::read_bytes(d.at("GRP/ADMIN.GRP"));
    ASSERT_GE(grp.size(), 8u);
    EXPECT_EQ(get32(grp, 0), 8u);
    EXPECT_EQ(ts::list_tree(d.at("MEM")), std::vector<std::string>{});
}

// A group whose chain in GROUP.GRP cannot be followed to its end is reported
// and passed over; the groups after it still convert.
TEST(ConvertGroups, AChainThatLoopsOrLeavesTheFileIsAnErrorInTheGroupFile) {
    auto member = [](const std::string& mailbox, uint16_t next) {
        Bytes r(28, 0);
        put_text(r, 0, mailbox);
        put16(r, 22, next);
        return r;
    };
    auto group = [](const std::string& name, uint16_t first) {
        Bytes r(20, 0);
        put16(r, 0, 1);
        put_text(r, 2, name);
        put16(r, 13, first);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<Bytes> grp;  // the records of GROUP.GRP from offset 0
        uint16_t first;          // BAD's first member record
    };
    // GOOD's one member record is always the first of the file.
    const Case cases[] = {
        {"back to the first record", {member("ann", 0xFFFF), member("ann", 56), member("ann", 28)}, 28},
        {"to itself", {member("ann", 0xFFFF), member("ann", 28)}, 28},
        {"a first record past the end", {member("ann", 0xFFFF)}, 28},
        {"a next record past the end", {member("ann", 0xFFFF), member("ann", 400)}, 28},
        {"a record cut short by the end", {member("ann", 0xFFFF), member("ann", 42)}, 28},
    };
    for (const Case& c : cases) {
        InDataDir d;
        Bytes admin_alias(45, 0);
        put16(admin_alias, 0, 1);
        put_text(admin_alias, 2, "ann");
        put32(admin_alias, 33, 4);
        put32(admin_alias, 41, 0x1f);
        ts::write_bytes(d.at("NME/ADMIN.NME"), admin_alias);
        ts::write_bytes(d.at("GRP/ADMIN.GRP"), Bytes(8, 0));
        ts::write_bytes(d.at("GLB/TID.GLB"), Bytes{10, 0, 0, 0});
        Database db;
        db.users = {{"ann", "0000001f"}};
        write_database(db, d.dir.path);
        Bytes grp;
        for (const Bytes& r : c.grp) grp.insert(grp.end(), r.begin(), r.end());
        // GOOD stands first in GROUP.MAI, so that it is converted last.
        Bytes groups = group("GOOD", 0);
        Bytes bad = group("BAD", c.first);
        groups.insert(groups.end(), bad.begin(), bad.end());
        ts::write_bytes(d.at("GROUP.MAI"), masked(groups));
        ts::write_bytes(d.at("GROUP.GRP"), masked(grp));

        testing::internal::CaptureStdout();
        upd::Journal journal;
        upd::Conversion conversion;
        bool result = upd::convert_groups(journal, conversion);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(result) << c.what;
        EXPECT_TRUE(conversion.groups_passed_over) << c.what;
        EXPECT_EQ(out, "\r\n  Transferring GROUP.MAI\r\n  Transferring GROUP.GRP\r\n\r\nError in group file") << c.what;
        std::vector<std::string> names;
        Bytes admin = ts::read_bytes(d.at("NME/ADMIN.NME"));
        for (size_t at = 0; at + 45 <= admin.size(); at += 45) names.push_back(get_text(admin, at + 2, 31));
        EXPECT_EQ(names, (std::vector<std::string>{"ann", "GOOD"})) << c.what;
    }
}

// A full name that is empty or only blanks becomes the mailbox name; any other
// stays as it is, and so does every other byte of the record.
TEST(ConvertAccounts, BlankFullNamesAreFilledWithTheMailboxName) {
    struct Case {
        std::string full_name;
        std::string after;
    };
    const Case cases[] = {{"", "ann"}, {" ", "ann"}, {"      ", "ann"}, {" x", " x"}, {"Ann Smith", "Ann Smith"}};
    InDataDir d;
    Bytes before, want;
    for (const Case& c : cases) {
        Bytes rec = access2_rec("ann", "00000001", 0x44);
        std::fill(rec.begin() + 22, rec.begin() + 53, 0);
        put_text(rec, 22, c.full_name);
        put16(rec, 53, 7);
        before.insert(before.end(), rec.begin(), rec.end());
        std::fill(rec.begin() + 22, rec.begin() + 53, 0);
        put_text(rec, 22, c.after);
        want.insert(want.end(), rec.begin(), rec.end());
    }
    ts::write_bytes(d.at("GLB/ACCESS2.GLB"), scramble_records(before, 69));
    EXPECT_TRUE(upd::fill_blank_full_names());
    EXPECT_EQ(ts::read_bytes(d.at("GLB/ACCESS2.GLB")), scramble_records(want, 69));
}

// The result of the personal aliases is that of the last alias handled: a
// duplicate at the end fails the step, one met earlier does not. What was
// dropped keeps its .ALI file.
TEST(ConvertPersonalAliases, TheLastAliasHandledDecidesTheResult) {
    struct Case {
        const char* what;
        std::vector<PersonalAlias> aliases;  // none: no .ALI file at all
        upd::FilesDone result;
        std::string out;
        size_t kept;  // aliases in the alias file
        bool ali_stays;
    };
    const PersonalAlias boss{"Boss", "00000040", "FAR", "HQ", "BOSS"};
    const PersonalAlias chief{"BOSS", "00000042", "FAR", "HQ", "CHIEF"};
    const PersonalAlias pal{"Pal", "00000041", "FAR", "BRANCH", "PAL"};
    const PersonalAlias freed{"Freed", "00000043", "X", "Y", "Z", true};
    const std::string transferring = "\r\n  Transferring 0000001f.ALI";
    const Case cases[] = {
        {"no alias file", {}, upd::FilesDone::NoFiles, "", 0, false},
        {"all added", {boss, freed, pal}, upd::FilesDone::Converted, transferring, 2, false},
        {"a duplicate last", {boss, pal, chief}, upd::FilesDone::Failed, transferring + "\r\nDuplicate alias found", 2,
         true},
        {"a duplicate before one added", {boss, chief, pal}, upd::FilesDone::Converted,
         transferring + "\r\nDuplicate alias found", 2, true},
    };
    for (const Case& c : cases) {
        InDataDir d;
        ts::write_bytes(d.at("NME/0000001F.NME"), Bytes{});
        ts::write_bytes(d.at("GLB/NETPO.GLB"), Bytes(4, 0));
        ts::write_bytes(d.at("GLB/TID.GLB"), Bytes{10, 0, 0, 0});
        Database db;
        if (!c.aliases.empty()) db.aliases["0000001f"] = c.aliases;
        write_database(db, d.dir.path);

        testing::internal::CaptureStdout();
        upd::Journal journal;
        upd::FilesDone result = upd::convert_personal_aliases(journal);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(ts::read_bytes(d.at("NME/0000001F.NME")).size(), 45 * c.kept) << c.what;
        // One address record for each alias added; a duplicate's went back.
        Bytes netpo = ts::read_bytes(d.at("GLB/NETPO.GLB"));
        size_t in_use = 0;
        for (size_t at = 4; at + 43 <= netpo.size(); at += 43) in_use += get16(netpo, at) == 1;
        EXPECT_EQ(in_use, c.kept) << c.what;
        EXPECT_EQ(ts::exists(d.at("0000001F.ALI")), c.ali_stays) << c.what;
    }
}

}  // namespace
}  // namespace v1t

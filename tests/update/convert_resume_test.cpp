// A conversion that is stopped - by a failed create or write at each point in
// turn, or by a kill at each change of the tree - and then repeated without the fault ends
// with exit 10 and the tree of an uninterrupted run. A fault that does not
// stop the run is reported, and what failed is kept in the holding directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "v1fixture.h"

namespace v1t {
namespace {

Database small_db() {
    Database db;
    db.network = "net";
    db.postoffice = "po";
    db.users = {{"ADMIN", "00000000", "", 255}, {"amy", "00000001", "", 1}};
    db.groups = {{"ALL", {"ADMIN", "amy"}}};
    Letter a{"00000011", 0, "amy", {"ADMIN"}};
    a.subject = "with a file";
    a.text = {"here"};
    a.attachments = {{"F.TXT", 0x21, Bytes(40, 0x61)}};
    Letter b{"00000012", 1, "ADMIN", {"amy", "ADMIN"}};
    b.subject = "shared";
    b.text = {"x"};
    db.letters = {a, b};
    db.mailbags = {{"00000000", {{"00000011", "amy", "with a file", false, 1}, {"00000012", "ADMIN", "shared", false, 2}}},
                   {"00000001", {{"00000012", "ADMIN", "shared", false, 3}}}};
    return db;
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What the tree holds, without the values that may differ between runs: TIDs
// and the identifiers drawn for the support entry.
std::map<std::string, std::string> describe(const Volume& v, const Database& db) {
    std::map<std::string, std::string> d;
    auto file = [&](const std::string& rel) {
        return ts::exists(v.at(rel)) ? hex(ts::read_bytes(v.at(rel))) : std::string("<none>");
    };
    for (const char* f : {"GLB/ACCESS.GLB", "GLB/ACCESS3.GLB", "GLB/MODEM.GLB", "GLB/GLOBAL.GLB",
                          "GLB/MASTER.GLB", "MBG/INQUEUE.MBG", "KEY/INQUEUE.KEY"}) {
        d[f] = file(f);
    }
    Bytes access2 = ts::read_bytes(v.at("GLB/ACCESS2.GLB"));
    std::string accounts;
    for (size_t at = 0; at + 69 <= access2.size(); at += 69) {
        Bytes rec = unscramble_record(slice(access2, at, 69));
        put32(rec, 55, 0);
        accounts += hex(rec) + ";";
    }
    d["ACCESS2"] = accounts + std::to_string(access2.size());

    // Aliases by name; a user's by its account, a group's by its members.
    std::map<uint32_t, std::string> names_by_tid;
    std::vector<Bytes> admin = alias_records(v, "ADMIN");
    for (const Bytes& a : admin) names_by_tid[get32(a, 33)] = get_text(a, 2, 31);
    Bytes grp = ts::read_bytes(v.at("GRP/ADMIN.GRP"));
    Bytes groups = ts::read_bytes(v.at("GLB/GROUP.GLB"));
    std::string aliases;
    for (const Bytes& a : admin) {
        aliases += std::to_string(get16(a, 0)) + ":" + get_text(a, 2, 31) + ":";
        if (get16(a, 0) == 4) {
            uint32_t block = get32(a, 37);
            for (int guard = 0; block != 0 && block + 8 <= grp.size() && guard < 100; ++guard) {
                aliases += names_by_tid[get32(grp, block)] + ",";
                block = get32(grp, block + 4);
            }
            size_t rec = 4 + 51 * static_cast<size_t>(get16(a, 43));
            Bytes g = slice(groups, rec, 51);
            aliases += "record " + get_text(g, 37, 11) + " tid " + (get32(g, 2) == get32(a, 33) ? "ok" : "wrong");
            char mem[32];
            std::snprintf(mem, sizeof mem, "MEM/%08X.MEM", get32(a, 33));
            aliases += " members " + file(mem);
        } else {
            aliases += std::to_string(get32(a, 37)) + ":" + std::to_string(get32(a, 41));
        }
        aliases += ";";
    }
    d["ADMIN.NME"] = aliases;
    size_t group_records = 0;
    for (size_t at = 4; at + 51 <= groups.size(); at += 51) group_records += get16(groups, at) == 1;
    d["GROUP.GLB records"] = std::to_string(group_records);
    // Chains, free records and the file lengths they make: a chain or record
    // left behind by a stopped run shows as a longer file.
    d["ADMIN.GRP size"] = std::to_string(grp.size());
    d["GROUP.GLB size"] = std::to_string(groups.size()) + " free " + std::to_string(get32(groups, 0));
    d["MEM files"] = std::to_string(ts::list_tree(v.at("MEM")).size());

    // Personal aliases by name, each with the address record it stands for
    // (TIDs left out, but the alias and its address must carry the same one),
    // and the address records in use.
    Bytes netpo = ts::read_bytes(v.at("GLB/NETPO.GLB"));
    for (const User& u : db.users) {
        std::string personal;
        for (const Bytes& a : alias_records(v, u.mailbag)) {
            personal += std::to_string(get16(a, 0)) + ":" + get_text(a, 2, 31) + ":" + std::to_string(get32(a, 41));
            Bytes address = slice(netpo, get32(a, 37), 43);
            if (address.size() == 43) {
                personal += std::string(get32(address, 2) == get32(a, 33) ? " tid ok " : " tid wrong ");
                put32(address, 2, 0);
                personal += hex(address);
            }
            personal += ";";
        }
        d["NME " + u.mailbag] = personal;
        d["GRP " + u.mailbag] = file("GRP/" + upper(u.mailbag) + ".GRP");
    }
    size_t addresses = 0;
    for (size_t at = 4; at + 43 <= netpo.size(); at += 43) addresses += get16(netpo, at) == 1;
    d["NETPO.GLB records"] = std::to_string(addresses);
    d["NETPO.GLB size"] = std::to_string(netpo.size()) + " free " + std::to_string(netpo.size() >= 4 ? get32(netpo, 0) : 0);
    if (db.inter_network) {
        for (const char* f : {"GLB/CONTROL.GLB", "GLB/NETWORK.GLB", "GLB/SERVER.GLB"}) d[f] = file(f);
        for (const char* dir : {"XTN", "USR"}) {
            for (const std::string& name : ts::list_tree(v.at(dir))) d[std::string(dir) + "/" + name] = file(std::string(dir) + "/" + name);
        }
    }
    for (const Mailbag& m : db.mailbags) {
        std::string entries;
        for (const Bytes& e : mailbag_entries(v, m.id)) entries += hex(e) + ";";
        d["MBG " + m.id] = entries;
        d["KEY " + m.id] = file("KEY/" + upper(m.id) + ".KEY");
    }
    for (const Letter& l : db.letters) {
        std::string text = "<none>";
        if (ts::exists(letter_path(v, l.id))) {
            DecodedLetter x = decode_letter(letter_path(v, l.id));
            d["copies " + l.id] = std::to_string(x.copies);
            text = std::to_string(x.read_result) + "|" + std::to_string(x.hop_count) +
                   "|" + x.from + "|" + x.subject + "|" + std::to_string(x.to.size()) + "|" +
                   std::to_string(x.text.size());
            for (const auto& a : x.attachments) {
                text += "|" + a.name + ":" + std::to_string(a.id) + ":" + std::to_string(a.size) + ":" +
                        std::to_string(a.time) + ":" + std::to_string(a.date);
            }
        }
        d["letter " + l.id] = text;
        for (const Attachment& a : l.attachments) {
            d["attachment " + std::to_string(a.id)] =
                ts::exists(attachment_path(v, a.id)) ? hex(ts::read_bytes(attachment_path(v, a.id))) : "<none>";
        }
    }
    std::string root;
    for (const auto& f : root_files(v)) root += f + ",";
    d["data directory"] = root;
    std::string held;
    for (const auto& f : holding_files(v)) held += f + ",";
    d["holding directory"] = held;
    // Every file and directory of the tree, a drawn or TID-named file by its
    // directory and extension only: nothing may stand there that an
    // uninterrupted run does not make, and nothing may be missing.
    std::vector<std::string> shape;
    for (std::string rel : ts::list_tree(v.po())) {
        size_t slash = rel.find_last_of('/', rel.size() - 2);
        size_t base = slash == std::string::npos ? 0 : slash + 1;
        bool hex_name = rel.size() - base >= 8;
        for (size_t i = base; hex_name && i < base + 8; ++i) hex_name = std::isxdigit(static_cast<unsigned char>(rel[i]));
        if (hex_name && (rel.size() - base == 8 || rel[base + 8] == '.')) rel.replace(base, 8, "*");
        shape.push_back(rel);
    }
    std::sort(shape.begin(), shape.end());
    for (const std::string& rel : shape) d["tree"] += rel + ",";
    // The support entry: one network entry with its files.
    d["support"] = std::to_string(ts::read_bytes(v.at("GLB/NETWORK.GLB")).size()) + " " +
                   std::to_string(ts::list_tree(v.at("XTN")).size()) + " " +
                   std::to_string(ts::list_tree(v.at("USR")).size());
    return d;
}

// The clean run's tree, with the attachment's directory entry kept for the
// repeated runs (they write the fixture again at other times).
struct Reference {
    std::map<std::string, std::string> tree;
    std::string out;       // the conversion's lines
    std::string full_out;  // everything the run printed
};

// The line that tells how many files went into the holding directory, or "".
std::string kept_files(const std::string& out) {
    size_t at = out.find("\r\nKept ");
    if (at == std::string::npos) return "";
    return out.substr(at + 2, out.find('\r', at + 2) - at - 2);
}

void write_fixture(const Volume& v, const Database& db) {
    write_database(db, v.po());
    // Fixed file times, so that every run's attachment records agree.
    for (const auto& e : std::filesystem::directory_iterator(v.po())) {
        if (!e.is_regular_file()) continue;
        struct timeval times[2] = {{1577880000, 0}, {1577880000, 0}};
        ::utimes(e.path().c_str(), times);
    }
}

Reference reference(const Database& db) {
    Volume v;
    write_fixture(v, db);
    ts::RunResult r = run_update(v, answers(db));
    EXPECT_EQ(r.exit_code, 10) << r.out;
    return {describe(v, db), conversion_lines(r.out), r.out};
}

// The items of a comma-separated list that the other list lacks.
std::string missing_from(const std::string& list, const std::string& other) {
    std::multiset<std::string> items;
    for (size_t at = 0, comma; (comma = other.find(',', at)) != std::string::npos; at = comma + 1) {
        items.insert(other.substr(at, comma - at));
    }
    std::string out;
    for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        auto it = items.find(list.substr(at, comma - at));
        if (it == items.end()) {
            out += list.substr(at, comma - at) + ",";
        } else {
            items.erase(it);
        }
    }
    return out;
}

void expect_same_tree(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got,
                      const std::string& what) {
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        if (it != got.end() && key == "tree" && it->second != value) {
            ADD_FAILURE() << what << ": tree\n  only wanted " << missing_from(value, it->second)
                          << "\n  only got    " << missing_from(it->second, value);
            continue;
        }
        EXPECT_TRUE(it != got.end() && it->second == value)
            << what << ": " << key << "\n  want " << value << "\n  got  " << (it == got.end() ? "-" : it->second);
    }
}

// Nothing of the mail is lost when a fault did not stop the run: every letter
// and attachment is in the tree or kept, and every entry is in its new
// mailbag or its old mailbag is kept.
void expect_nothing_lost(const Volume& v, const Database& db, const std::map<std::string, std::string>& want,
                         const std::map<std::string, std::string>& got, const std::string& what) {
    std::set<std::string> held;
    for (const auto& f : holding_files(v)) held.insert(f);
    for (const Letter& l : db.letters) {
        bool in_tree = got.at("letter " + l.id) == want.at("letter " + l.id);
        EXPECT_TRUE(in_tree || held.count(upper(l.id) + ".MAI")) << what << ": letter " << l.id;
        for (const Attachment& a : l.attachments) {
            char name[16];
            std::snprintf(name, sizeof name, "%08X.MAI", a.id);
            bool att_in_tree = got.at("attachment " + std::to_string(a.id)) == want.at("attachment " + std::to_string(a.id));
            EXPECT_TRUE(att_in_tree || held.count(name)) << what << ": attachment " << a.id;
        }
    }
    // Every entry is in its new mailbag, or its old mailbag is kept; and
    // COPIES of every letter counts the new entries that refer to it.
    std::map<std::string, int> references;
    for (const Mailbag& m : db.mailbags) {
        bool in_tree = got.at("MBG " + m.id) == want.at("MBG " + m.id);
        EXPECT_TRUE(in_tree || held.count(upper(m.id) + ".MBG")) << what << ": mailbag " << m.id;
        for (const Bytes& e : mailbag_entries(v, m.id)) ++references[get_text(e, 67, 9)];
    }
    // A COPIES that could not be rewritten is reported.
    bool copies_reported = what.find("Error! Unable to convert MAI\\") != std::string::npos;
    for (const Letter& l : db.letters) {
        if (got.at("letter " + l.id) == "<none>" || copies_reported) continue;
        EXPECT_EQ(got.at("copies " + l.id), std::to_string(references[l.id])) << what << ": COPIES of " << l.id;
    }
}

// The inter-network steps: ACCESS2.MAI with a blank full name, the modem,
// network and server files, an external postoffice with its users and a
// user's personal aliases.
Database small_inter_db() {
    Database db;
    db.inter_network = true;
    db.network = "NET";
    db.postoffice = "PO";
    db.users = {{"ADMIN", "00000000", "Admin", 255}, {"amy", "00000001", " ", 1}};
    db.groups = {{"ALL", {"ADMIN", "amy"}}};
    db.aliases["00000001"] = {{"Far", "00000030", "FARNET", "HQ", "JIM"}, {"Near", "00000031", "FARNET", "HQ", "KIM"}};
    Letter a{"00000011", 1, "amy", {"Admin"}};
    a.subject = "hello";
    a.text = {"x"};
    db.letters = {a};
    db.mailbags = {{"00000000", {{"00000011", "amy", "hello", false, 1}}}};
    Bytes xtn(698, 0);
    xtn[0] = 1;
    db.xtn_files["00000030"] = xtn;
    db.usr_files = {{"00000031", {{"jim", "Jim"}, {"kim", "Kim"}}, {}}};
    db.server_records = {Bytes(181, 0x5C)};
    return db;
}

const std::string REFRESH_ANSWERS = "y\ni\nF:\\EXE\ny\n\n\n\n\n";

// The input a run needs: the conversion's answers while MASTER.MAI says the
// database is version 1.0, the refresh's otherwise.
std::string input_for(const Volume& v, const Database& db) {
    return ts::exists(v.at("MASTER.MAI")) ? answers(db) : REFRESH_ANSWERS;
}

// Every point, or every kth with KORVANI_SWEEP_STEP=k (the sanitizer pass).
long sweep_step() {
    const char* e = std::getenv("KORVANI_SWEEP_STEP");
    return e ? std::max(1L, std::atol(e)) : 1L;
}

void sweep(const char* op, const Database& db = small_db(), const char* kind = "") {
    Reference ref = reference(db);
    ASSERT_FALSE(testing::Test::HasFailure());
    // Every operation of the kind that the whole run makes is a point.
    long points = 0;
    {
        Volume counted;
        write_fixture(counted, db);
        ts::RunResult r = run_update(counted, answers(db), {{"KORVANI_FAULT", "count"}});
        size_t at = r.err.rfind(std::string(" ") + op + "s ");
        ASSERT_NE(at, std::string::npos) << r.err;
        points = std::atol(r.err.c_str() + at + std::strlen(op) + 3);
    }
    ASSERT_GT(points, 0);
    int stopped = 0, went_on = 0;
    for (long n = 1; n <= points; n += sweep_step()) {
        Volume v;
        write_fixture(v, db);
        std::string fault = std::string(op) + ":" + std::to_string(n) + kind;
        ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", fault}});
        ASSERT_FALSE(r.timed_out) << fault;
        std::string lines = conversion_lines(r.out);
        // A failure is reported by its own line or by the files kept in the
        // holding directory.
        bool reported = lines != ref.out || kept_files(r.out) != kept_files(ref.full_out);
        // The copier's creates and writes: the conversion is behind.
        if (r.exit_code == 8 || r.out.find("\r\nError in copying ") != std::string::npos) break;
        if (r.exit_code == 10 && !reported) {
            // A failed step made again (or one that was not needed) is
            // absorbed; a fault that changed the tree must have been said.
            expect_same_tree(ref.tree, describe(v, db), fault + " reported nothing");
            continue;
        }
        if (r.exit_code >= 4 && r.exit_code <= 7) {
            ++stopped;
            // The repeat meets the same fault first. When that stops it too,
            // the runs after it must still end with the uninterrupted tree;
            // when the repeat goes on past it instead, nothing may be lost.
            ts::RunResult again = run_update(v, input_for(v, db), {{"KORVANI_FAULT", fault}});
            bool repeat_stopped = again.exit_code >= 4 && again.exit_code <= 7;
            bool repeat_reported = conversion_lines(again.out) != ref.out ||
                                   kept_files(again.out) != kept_files(ref.full_out);
            for (int tries = 0; again.exit_code != 10 && tries < 3; ++tries) again = run_update(v, input_for(v, db));
            ASSERT_EQ(again.exit_code, 10) << fault << "\n" << r.out << "\n---\n" << again.out;
            if (repeat_stopped || !repeat_reported) {
                expect_same_tree(ref.tree, describe(v, db), fault + " then repeated runs");
            } else {
                expect_nothing_lost(v, db, ref.tree, describe(v, db), fault + " in the repeat\n" + again.out);
            }
        } else {
            ASSERT_EQ(r.exit_code, 10) << fault << "\n" << r.out;
            ++went_on;
            expect_nothing_lost(v, db, ref.tree, describe(v, db), fault + "\n" + lines);
            // A completed run leaves neither its journal nor a temporary file,
            // in the tree or in the holding directory.
            for (const std::string& rel : ts::list_tree(v.po())) {
                EXPECT_TRUE(rel.find("UPDATE.JN") == std::string::npos && rel.back() != '$') << fault << ": " << rel;
            }
        }
        if (testing::Test::HasFatalFailure()) return;
    }
    // Both outcomes occur when every point is swept.
    if (sweep_step() == 1) {
        EXPECT_GT(stopped, 0);
        EXPECT_GT(went_on, 0);
    }
}

TEST(ConvertResume, AFailedCreateAtEachPointThenARepeatedRun) { sweep("create"); }
TEST(ConvertResume, AFailedWriteAtEachPointThenARepeatedRun) { sweep("write"); }
TEST(ConvertResume, InterNetworkFailedCreateAtEachPointThenARepeatedRun) { sweep("create", small_inter_db()); }
TEST(ConvertResume, InterNetworkFailedWriteAtEachPointThenARepeatedRun) { sweep("write", small_inter_db()); }
TEST(ConvertResume, AShortWriteAtEachPointThenARepeatedRun) { sweep("write", small_db(), ":short"); }
TEST(ConvertResume, InterNetworkShortWriteAtEachPointThenARepeatedRun) { sweep("write", small_inter_db(), ":short"); }
TEST(ConvertResume, AFailedReadAtEachPointThenARepeatedRun) { sweep("read"); }
TEST(ConvertResume, InterNetworkFailedReadAtEachPointThenARepeatedRun) { sweep("read", small_inter_db()); }
TEST(ConvertResume, AShortReadAtEachPointThenARepeatedRun) { sweep("read", small_db(), ":short"); }
TEST(ConvertResume, InterNetworkShortReadAtEachPointThenARepeatedRun) { sweep("read", small_inter_db(), ":short"); }

// A run killed while it wrote a converted file leaves it shorter than its
// source makes it, with the source still in place; the repeated run makes it
// again instead of counting it as done.
TEST(ConvertResume, AFileThatAKilledRunLeftShortIsMadeAgain) {
    struct Case {
        bool inter_network;
        const char* file;  // below the data directory
        size_t kept;       // the bytes the killed run had written
    };
    const Case cases[] = {
        {true, "GLB/ACCESS.GLB", 586},  {true, "GLB/ACCESS2.GLB", 69},  {true, "GLB/ACCESS3.GLB", 0},
        {true, "GLB/CONTROL.GLB", 0},   {true, "GLB/MODEM.GLB", 0},     {true, "GLB/NETWORK.GLB", 0},
        {true, "XTN/00000030.XTN", 0},  {false, "GLB/ACCESS.GLB", 0},   {false, "GLB/ACCESS2.GLB", 69},
        {false, "GLB/ACCESS3.GLB", 512}, {false, "GLB/CONTROL.GLB", 0},
    };
    for (const Case& c : cases) {
        Database db = c.inter_network ? small_inter_db() : small_db();
        Volume clean;
        write_fixture(clean, db);
        ASSERT_EQ(run_update(clean, answers(db)).exit_code, 10);
        Bytes whole = ts::read_bytes(clean.at(c.file));
        ASSERT_GT(whole.size(), c.kept) << c.file;

        Volume v;
        write_fixture(v, db);
        std::string dir = c.file;
        ts::make_dirs(v.at(dir.substr(0, dir.find('/'))));
        ts::write_bytes(v.at(c.file), slice(whole, 0, c.kept));
        ts::RunResult r = run_update(v, answers(db));
        EXPECT_EQ(r.exit_code, 10) << c.file << "\n" << r.out;
        EXPECT_EQ(ts::read_bytes(v.at(c.file)), whole) << (c.inter_network ? "inter-network " : "single ") << c.file;
        EXPECT_EQ(describe(v, db), describe(clean, db)) << c.file;
    }
}

// A user whose alias could not be made keeps ACCESS.MAI, with the accounts
// as they were, for the holding directory. The write that fails is found by
// counting: the first one after which the run warns of it.
TEST(ConvertResume, AUserLeftWithoutAnAliasKeepsAccessMai) {
    for (const Database& db : {small_db(), small_inter_db()}) {
        SCOPED_TRACE(db.inter_network ? "inter-network" : "single postoffice");
        bool met = false;
        for (int n = 1; n < 400 && !met; ++n) {
            Volume v;
            write_fixture(v, db);
            ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", "write:" + std::to_string(n)}});
            if (r.out.find("Warning: error creating one alias record") == std::string::npos) continue;
            met = true;
            EXPECT_EQ(r.exit_code, 10) << r.out;
            std::vector<std::string> held = holding_files(v);
            EXPECT_NE(std::find(held.begin(), held.end(), "ACCESS.MAI"), held.end()) << n;
        }
        EXPECT_TRUE(met);
    }
}

// A support entry that could not be made whole leaves none of its files: at
// each failed write or create that the run reports as "Error in generating
// Network file", the tree holds no USR, XTN or extra mailbag file.
TEST(ConvertResume, ASupportEntryNotMadeWholeLeavesNoneOfItsFiles) {
    Database db = small_db();
    int met = 0;
    for (const char* op : {"write", "create"}) {
        // The entry's operations follow each other: the sweep ends after them.
        bool in_entry = false;
        for (int n = 1; n < 400; ++n) {
            Volume v;
            write_fixture(v, db);
            std::string fault = std::string(op) + ":" + std::to_string(n);
            ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", fault}});
            if (r.out.find("Error in generating Network file") == std::string::npos) {
                if (in_entry) break;
                continue;
            }
            in_entry = true;
            ++met;
            EXPECT_EQ(r.exit_code, 10) << fault;
            EXPECT_TRUE(ts::list_tree(v.at("USR")).empty()) << fault;
            EXPECT_TRUE(ts::list_tree(v.at("XTN")).empty()) << fault;
            // The users' mailbags and INQUEUE only.
            EXPECT_EQ(ts::list_tree(v.at("MBG")).size(), db.mailbags.size() + 1) << fault;
            EXPECT_EQ(ts::list_tree(v.at("KEY")).size(), db.mailbags.size() + 1) << fault;
            EXPECT_FALSE(ts::exists(v.at("GLB/NETWORK.GLB"))) << fault;
        }
    }
    EXPECT_GT(met, 2);
}

// The letters a stopped single-postoffice conversion converted carry the
// names its first run was given: a repeat given other names goes on with
// those, says so on standard error, and ends with the uninterrupted tree.
TEST(ConvertResume, ARepeatGivenOtherNamesGoesOnWithTheFirstOnes) {
    Database db = small_db();
    Reference ref = reference(db);
    // The first crash point after which a converted letter stands (found by
    // counting, so that it holds whatever the run's steps before it do).
    std::unique_ptr<Volume> v;
    for (int n = 1; n < 2000; ++n) {
        v = std::make_unique<Volume>();
        write_fixture(*v, db);
        ts::RunResult r = run_update(*v, answers(db), {{"KORVANI_FAULT", "crash:" + std::to_string(n)}});
        ASSERT_EQ(r.signal, SIGKILL) << n;
        if (ts::exists(letter_path(*v, "00000011"))) break;
    }
    ASSERT_TRUE(ts::exists(v->at("MASTER.MAI")));
    ASSERT_TRUE(ts::exists(letter_path(*v, "00000011")));
    Database other = db;
    other.postoffice = "OTHERPO";
    other.network = "OTHERNET";
    ts::RunResult again = run_update(*v, answers(other));
    ASSERT_EQ(again.exit_code, 10) << again.out;
    EXPECT_NE(again.err.find("begun with the postoffice name po and the network name net; it goes on with those"),
              std::string::npos)
        << again.err;
    expect_same_tree(ref.tree, describe(*v, db), "a repeat given other names");
}

// A kill at every change of the tree, in a single-postoffice conversion, an
// inter-network conversion and a version 2.0 refresh. After each kill the
// run is repeated, and that repeat is killed too at the same point (when it
// gets that far); then runs follow until one completes, and the tree must be
// the uninterrupted run's.
struct CrashCase {
    const char* name;
    Database (*db)();
    bool refresh;  // the database is converted first; the refresh is swept
};

const CrashCase CRASH_CASES[] = {
    {"single", small_db, false},
    {"inter", small_inter_db, false},
    {"refresh", small_db, true},
};

// The sweep is cut in shards that run side by side; KORVANI_SWEEP_STEP
// (default 1) sweeps every kth point only, for the slower sanitizer builds;
// KORVANI_SWEEP_ALL=1 goes on after a point that fails, to list them all.
constexpr int CRASH_SHARDS = 6;


// The file times go with the copy: converted letters record them.
void copy_volume(const Volume& from, const Volume& to) {
    for (const char* dir : {"PO", "EXE"}) {
        ts::remove_tree(to.root / dir);
        const ts::RunResult copied = ts::run("/bin/cp", {"-a", from.root / dir, to.root / dir}, "/");
        ASSERT_EQ(copied.exit_code, 0) << copied.err;
    }
}

long changes_of(const ts::RunResult& r) {
    size_t at = r.err.rfind("fault seam: changes ");
    return at == std::string::npos ? -1 : std::atol(r.err.c_str() + at + 20);
}

// The postoffice checker's view of a tree: what it lists and its exit code.
std::string checked(const Volume& v) {
    ts::RunResult r = ts::run(ts::bin("kvcheck"), {"F:\\PO"}, v.po(), v.env());
    return std::to_string(r.exit_code) + "\n" + r.out;
}

class CrashSweep : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CrashSweep, AKillAtEachChangeThenRepeatedRuns) {
    const CrashCase& c = CRASH_CASES[std::get<0>(GetParam())];
    const int shard = std::get<1>(GetParam());
    const Database db = c.db();
    const long step = sweep_step();

    // The starting tree, and the uninterrupted run over it. A stray file in
    // the data directory goes into the holding directory.
    Volume start;
    write_fixture(start, db);
    if (c.refresh) {
        ASSERT_EQ(run_update(start, answers(db)).exit_code, 10);
    }
    ts::write_text(start.at("NOTES.TXT"), "not the database's");
    Volume clean;
    copy_volume(start, clean);
    ts::RunResult whole = run_update(clean, input_for(clean, db), {{"KORVANI_FAULT", "count"}});
    ASSERT_EQ(whole.exit_code, 10) << whole.out;
    const std::map<std::string, std::string> want = describe(clean, db);
    ASSERT_EQ(want.at("holding directory"), "NOTES.TXT,");
    const std::string want_check = checked(clean);
    const long points = changes_of(whole);
    ASSERT_GT(points, 0) << whole.err;

    for (long n = 1 + shard * step; n <= points; n += CRASH_SHARDS * step) {
        Volume v;
        copy_volume(start, v);
        std::string fault = "crash:" + std::to_string(n);
        ts::RunResult r = run_update(v, input_for(v, db), {{"KORVANI_FAULT", fault}});
        ASSERT_EQ(r.signal, SIGKILL) << fault << "\n" << r.out;
        std::string history = fault;
        // The repeat stopped again at the same point, then runs until one
        // completes (each makes progress, so a few are enough).
        r = run_update(v, input_for(v, db), {{"KORVANI_FAULT", fault}});
        history += r.signal == SIGKILL ? ", again" : ", then exit " + std::to_string(r.exit_code);
        for (int tries = 0; r.exit_code != 10 && tries < 3; ++tries) {
            r = run_update(v, input_for(v, db));
            history += ", then exit " + std::to_string(r.exit_code);
        }
        ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out;
        expect_same_tree(want, describe(v, db), std::string(c.name) + " " + history);
        EXPECT_EQ(checked(v), want_check) << c.name << " " << history;
        if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, CrashSweep,
                         testing::Combine(testing::Range(0, 3), testing::Range(0, CRASH_SHARDS)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(CRASH_CASES[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });


// A power cut at every sync of a single-postoffice conversion, an
// inter-network conversion and a version 2.0 refresh, at sampled changes
// between them and just after the run: update runs over the file system in memory
// (update_powercut), which at the cut leaves on the host only what the
// syncs made durable - with none of the changes that were not, or the first
// half of them in order. The real update is then run over what is left until
// a run completes, and the tree must be the uninterrupted run's.
ts::RunResult run_powercut(const Volume& v, const std::string& input, const std::vector<std::string>& cut,
                           ts::Env extra = {}) {
    std::vector<std::string> args = {"--tree", v.root.path, "--source", ts::dist_dir()};
    args.insert(args.end(), cut.begin(), cut.end());
    args.push_back("--");
    args.push_back("-DA");
    return ts::run(ts::bin("update_powercut"), args, v.po(), v.env(std::move(extra)), input, 120);
}

long count_after(const std::string& text, const std::string& label) {
    size_t at = text.rfind(label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

// Changes between two syncs are sampled: every this many.
constexpr long CUT_CHANGE_STRIDE = 9;
constexpr int CUT_SHARDS = 3;

class PowerCutSweep : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PowerCutSweep, APowerCutAtEachSyncThenRepeatedRuns) {
    const CrashCase& c = CRASH_CASES[std::get<0>(GetParam())];
    const int shard = std::get<1>(GetParam());
    const Database db = c.db();
    const long step = sweep_step();

    Volume start;
    write_fixture(start, db);
    if (c.refresh) {
        ASSERT_EQ(run_update(start, answers(db)).exit_code, 10);
    }
    ts::write_text(start.at("NOTES.TXT"), "not the database's");
    Volume clean;
    copy_volume(start, clean);
    ts::RunResult whole = run_update(clean, input_for(clean, db), {{"KORVANI_FAULT", "count"}});
    ASSERT_EQ(whole.exit_code, 10) << whole.out;
    const std::map<std::string, std::string> want = describe(clean, db);
    const std::string want_check = checked(clean);
    const long changes = changes_of(whole);

    // The same run in memory: the same output and tree, and the syncs it makes.
    Volume in_memory;
    copy_volume(start, in_memory);
    ts::RunResult uncut = run_powercut(in_memory, input_for(in_memory, db), {});
    ASSERT_EQ(uncut.exit_code, 10) << uncut.out << uncut.err;
    EXPECT_EQ(uncut.out, whole.out);
    expect_same_tree(want, describe(in_memory, db), std::string(c.name) + " in memory");
    const long syncs = count_after(uncut.err, "power cut: none, syncs ");
    ASSERT_GT(syncs, 0) << uncut.err;

    struct Point {
        std::vector<std::string> cut;
        ts::Env env;
        std::string name;
    };
    std::vector<Point> points;
    for (const char* keep : {"0", "50"}) {
        for (long n = 1; n <= syncs; n += step) {
            points.push_back({{"--sync", std::to_string(n), "--keep-percent", keep}, {},
                              "cut at sync " + std::to_string(n) + " keeping " + keep + "%"});
        }
        for (long n = 1 + std::atol(keep) % CUT_CHANGE_STRIDE; n <= changes; n += CUT_CHANGE_STRIDE * step) {
            points.push_back({{"--crash", "--keep-percent", keep}, {{"KORVANI_FAULT", "crash:" + std::to_string(n)}},
                              "cut at change " + std::to_string(n) + " keeping " + keep + "%"});
        }
        // Just after a run that completed: what it did after its last sync.
        points.push_back({{"--at-end", "--keep-percent", keep}, {}, std::string("cut at the end keeping ") + keep + "%"});
    }
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += CUT_SHARDS) {
        const Point& p = points[i];
        Volume v;
        copy_volume(start, v);
        ts::RunResult r = run_powercut(v, input_for(v, db), p.cut, p.env);
        ASSERT_EQ(r.signal, SIGKILL) << p.name << "\n" << r.out << r.err;
        ASSERT_NE(r.err.find("power cut: sync"), std::string::npos) << p.name << "\n" << r.err;
        std::string history = p.name;
        for (int tries = 0; tries < 4 && r.exit_code != 10; ++tries) {
            r = run_update(v, input_for(v, db));
            history += ", then exit " + std::to_string(r.exit_code);
        }
        ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out << r.err;
        expect_same_tree(want, describe(v, db), std::string(c.name) + " " + history);
        EXPECT_EQ(checked(v), want_check) << c.name << " " << history;
        if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, PowerCutSweep,
                         testing::Combine(testing::Range(0, 3), testing::Range(0, CUT_SHARDS)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(CRASH_CASES[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace v1t

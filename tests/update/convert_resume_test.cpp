// A conversion that meets a failed or short read, write or create at each
// point in turn, or a kill at each change of the tree, and is then repeated
// without the fault ends with exit 10 and the tree of an uninterrupted run. A
// failed call that does not stop the run leaves its piece, and the
// conversion, unfinished for the next run; what fails on the data itself is
// reported and kept in the holding directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/platform.h"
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
    d["GROUP.GLB size"] =
        std::to_string(groups.size()) + " free " + std::to_string(groups.size() >= 4 ? get32(groups, 0) : 0);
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
// and attachment is in the tree or kept (in the holding directory, or in the
// data directory for the next run of an unfinished conversion), and every
// entry is in its new mailbag or its old mailbag is kept.
void expect_nothing_lost(const Volume& v, const Database& db, const std::map<std::string, std::string>& want,
                         const std::map<std::string, std::string>& got, const std::string& what) {
    std::set<std::string> held;
    for (const auto& f : holding_files(v)) held.insert(f);
    for (const auto& f : root_files(v)) held.insert(upper(f));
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

// The inter-network database with what no run can convert, beside it: a
// duplicate personal alias between two that convert, a missing and an
// unreadable letter, a group whose chain loops and a USR file with a trailing
// piece, all kept in the holding directory. Failed calls and bad data meet.
Database small_bad_db() {
    Database db = small_inter_db();
    db.groups.push_back({"LOOPY", {"amy"}, false, true});
    db.aliases["00000001"].insert(db.aliases["00000001"].begin() + 1, {"FAR", "00000032", "FARNET", "HQ", "TIM"});
    Letter gone{"00000013"};
    gone.file = LetterFile::Missing;
    Letter broken{"00000014"};
    broken.file = LetterFile::Unreadable;
    db.letters.push_back(gone);
    db.letters.push_back(broken);
    db.mailbags[0].entries.push_back({"00000013", "amy", "gone", false, 2});
    db.mailbags[0].entries.push_back({"00000014", "amy", "broken", false, 3});
    db.usr_files[0].trailing = Bytes(5, 0x42);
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

// The number after the label in the fault seam's count line, -1 when absent.
long count_after_label(const std::string& err, const std::string& label) {
    size_t line = err.rfind("fault seam: changes ");
    if (line == std::string::npos) return -1;
    size_t at = err.find(label, line);
    size_t end = err.find('\n', line);
    if (at == std::string::npos || (end != std::string::npos && at > end)) return -1;
    return std::atol(err.c_str() + at + label.size());
}

// The journal of a conversion that is not complete: stopped, or unfinished.
bool journal_left(const Volume& v) { return ts::exists(v.at("UPDATE.JNL")); }

const char* const UNFINISHED_NOTE = "the conversion is unfinished";

// A failed or short operation at every point of the kind, each followed by
// runs without the fault until one completes: the tree is the uninterrupted
// run's. A fault that stops the run (exit 4 to 7) is met again by the first
// repeat; one the run goes on from (exit 10) is either absorbed without a
// trace or reported, with the conversion left unfinished for the next run:
// nothing is lost in between, the run that takes it up meets the fault
// again, and the runs after it finish the piece.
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
    int stopped = 0, went_on = 0, unfinished = 0;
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
        std::string history = fault;
        if (r.exit_code >= 4 && r.exit_code <= 7) {
            ++stopped;
            // The repeat meets the same fault first.
            r = run_update(v, input_for(v, db), {{"KORVANI_FAULT", fault}});
            history += ", again exit " + std::to_string(r.exit_code);
        } else {
            ASSERT_EQ(r.exit_code, 10) << fault << "\n" << r.out;
            ++went_on;
            if (r.err.find(UNFINISHED_NOTE) != std::string::npos) {
                // Unfinished: said on standard error (a piece the design
                // passes over without a line, such as a personal alias that
                // got no address record, is said there only), the version
                // 1.0 files of what is left still in the data directory.
                ++unfinished;
                EXPECT_TRUE(journal_left(v)) << fault;
                EXPECT_TRUE(ts::exists(v.at("MASTER.MAI"))) << fault;
                expect_nothing_lost(v, db, ref.tree, describe(v, db), fault + "\n" + lines);
                // The run that takes the pieces up meets the fault too.
                r = run_update(v, input_for(v, db), {{"KORVANI_FAULT", fault}});
                history += ", unfinished, again exit " + std::to_string(r.exit_code);
            } else if (!reported && !journal_left(v)) {
                // A failed step made again (or one that was not needed) is
                // absorbed; a fault that changed the tree must have been said.
                // (A journal left by a complete conversion holds the holding
                // directory for files the clearing could not move or a list
                // of them it could not write: the next run finishes those.)
                expect_same_tree(ref.tree, describe(v, db), fault + " reported nothing");
            }
        }
        // Then runs without the fault until one completes (each finishes
        // what the one before left, so a few are enough). A repeat whose
        // fault met the copier left a program not copied: the next run
        // copies it.
        auto complete = [&v](const ts::RunResult& run) {
            return run.exit_code == 10 && !journal_left(v) &&
                   run.out.find("\r\nError in copying ") == std::string::npos;
        };
        for (int tries = 0; !complete(r) && tries < 3; ++tries) {
            r = run_update(v, input_for(v, db));
            history += ", then exit " + std::to_string(r.exit_code) + (journal_left(v) ? " unfinished" : "");
        }
        ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out;
        ASSERT_FALSE(journal_left(v)) << history << "\n" << r.err;
        expect_same_tree(ref.tree, describe(v, db), history + "\n" + lines);
        // A completed run leaves neither its journal nor a temporary file,
        // in the tree or in the holding directory.
        for (const std::string& rel : ts::list_tree(v.po())) {
            EXPECT_TRUE(rel.find("UPDATE.JN") == std::string::npos && rel.back() != '$') << history << ": " << rel;
        }
        if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
    }
    // Every outcome occurs when every point is swept.
    if (sweep_step() == 1) {
        EXPECT_GT(stopped, 0);
        EXPECT_GT(went_on, 0);
        EXPECT_GT(unfinished, 0);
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
TEST(ConvertResume, BadDataFailedCreateAtEachPointThenARepeatedRun) { sweep("create", small_bad_db()); }
TEST(ConvertResume, BadDataFailedWriteAtEachPointThenARepeatedRun) { sweep("write", small_bad_db()); }
TEST(ConvertResume, BadDataShortWriteAtEachPointThenARepeatedRun) { sweep("write", small_bad_db(), ":short"); }
TEST(ConvertResume, BadDataFailedReadAtEachPointThenARepeatedRun) { sweep("read", small_bad_db()); }
TEST(ConvertResume, BadDataShortReadAtEachPointThenARepeatedRun) { sweep("read", small_bad_db(), ":short"); }

// The version 1.0 files of the mail that a conversion retires (every
// letter, attachment, mailbag and key of the database), by their names in
// the data directory: those that are still there.
std::set<std::string> mail_files_left(const Volume& v, const Database& db) {
    std::set<std::string> root;
    for (const auto& f : root_files(v)) root.insert(upper(f));
    std::set<std::string> left;
    auto note = [&](const std::string& name) {
        if (root.count(name)) left.insert(name);
    };
    for (const Letter& l : db.letters) {
        note(upper(l.id) + ".MAI");
        for (const Attachment& a : l.attachments) {
            char name[16];
            std::snprintf(name, sizeof name, "%08X.MAI", a.id);
            note(name);
        }
    }
    for (const Mailbag& m : db.mailbags) {
        note(upper(m.id) + ".MBG");
        note(upper(m.id) + ".KEY");
    }
    return left;
}

// A failed sync at every point of a conversion whose mail step retires its
// files in batches of one or two (or as a run makes them), each run followed
// by runs without the fault until one completes: the uninterrupted run's
// tree. A run left unfinished loses nothing, and what its mail step deleted
// is what went before the batch whose sync failed: with batches of one, the
// runs whose nth batch sync failed deleted n - 1 of the mail's files, each
// run's deleted files those of the runs before it and more.
struct SyncCase {
    const char* name;
    Database (*db)();
    const char* batch;  // KORVANI_RETIRE_BATCH, "" for none
};

const SyncCase SYNC_CASES[] = {
    {"single", small_db, ""}, {"single", small_db, "1"}, {"single", small_db, "2"}, {"inter", small_inter_db, "1"}};

class SyncSweep : public testing::TestWithParam<int> {};

TEST_P(SyncSweep, AFailedSyncAtEachPointThenARepeatedRun) {
    {
        const SyncCase& c = SYNC_CASES[GetParam()];
        const Database db = c.db();
        const std::string what = std::string(c.name) + ", batches of " + (*c.batch ? c.batch : "a run's size");
        SCOPED_TRACE(what);
        const Reference ref = reference(db);
        ASSERT_FALSE(testing::Test::HasFailure());
        ts::Env env;
        if (*c.batch) env.push_back({"KORVANI_RETIRE_BATCH", c.batch});
        auto with = [&env](const std::string& fault) {
            ts::Env e = env;
            if (!fault.empty()) e.push_back({"KORVANI_FAULT", fault});
            return e;
        };
        Volume counted;
        write_fixture(counted, db);
        ts::RunResult whole = run_update(counted, answers(db), with("count"));
        ASSERT_EQ(whole.exit_code, 10) << whole.out;
        const long points = count_after_label(whole.err, " syncs ");
        ASSERT_GT(points, 0) << whole.err;
        Volume fresh;
        write_fixture(fresh, db);
        const std::set<std::string> all = mail_files_left(fresh, db);
        ASSERT_FALSE(all.empty());

        std::vector<std::set<std::string>> deleted_when_unfinished;
        for (long n = 1; n <= points; n += sweep_step()) {
            Volume v;
            write_fixture(v, db);
            const std::string fault = "sync:" + std::to_string(n);
            ts::RunResult r = run_update(v, answers(db), with(fault));
            ASSERT_FALSE(r.timed_out) << fault;
            std::string history = fault + ", exit " + std::to_string(r.exit_code);
            if (r.exit_code == 10 && r.err.find(UNFINISHED_NOTE) != std::string::npos) {
                EXPECT_TRUE(journal_left(v)) << history;
                EXPECT_TRUE(ts::exists(v.at("MASTER.MAI"))) << history;
                expect_nothing_lost(v, db, ref.tree, describe(v, db), history + "\n" + conversion_lines(r.out));
                std::set<std::string> left = mail_files_left(v, db), deleted;
                std::set_difference(all.begin(), all.end(), left.begin(), left.end(),
                                    std::inserter(deleted, deleted.end()));
                deleted_when_unfinished.push_back(deleted);
                history += " unfinished";
            }
            auto complete = [&v](const ts::RunResult& run) { return run.exit_code == 10 && !journal_left(v); };
            for (int tries = 0; !complete(r) && tries < 3; ++tries) {
                r = run_update(v, input_for(v, db), env);
                history += ", then exit " + std::to_string(r.exit_code) + (journal_left(v) ? " unfinished" : "");
            }
            ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out;
            ASSERT_FALSE(journal_left(v)) << history << "\n" << r.err;
            expect_same_tree(ref.tree, describe(v, db), history);
            if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
        }
        // Nested: no run deleted a file of a batch after one whose sync failed.
        std::sort(deleted_when_unfinished.begin(), deleted_when_unfinished.end(),
                  [](const auto& a, const auto& b) { return a.size() < b.size(); });
        for (size_t i = 1; i < deleted_when_unfinished.size(); ++i) {
            const auto& smaller = deleted_when_unfinished[i - 1];
            const auto& larger = deleted_when_unfinished[i];
            EXPECT_TRUE(std::includes(larger.begin(), larger.end(), smaller.begin(), smaller.end()))
                << smaller.size() << " files deleted are not among " << larger.size() << " deleted by another run";
        }
        if (std::string(c.batch) == "1" && sweep_step() == 1) {
            std::set<size_t> sizes;
            for (const auto& d : deleted_when_unfinished) sizes.insert(d.size());
            for (size_t n = 0; n < all.size(); ++n) EXPECT_TRUE(sizes.count(n)) << "no run kept all but " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, SyncSweep, testing::Range(0, static_cast<int>(std::size(SYNC_CASES))),
                         [](const testing::TestParamInfo<int>& info) {
                             const SyncCase& c = SYNC_CASES[info.param];
                             return std::string(c.name) + "_batch" + (*c.batch ? c.batch : "default");
                         });

// Without the fault seam the batches of retired files are synced and
// deleted on the platform's thread: small batches, which go within the mail
// step, give the uninterrupted run's output and tree.
TEST(ConvertResume, SmallBatchesOfRetiredFilesGiveTheSameRunAndTree) {
    for (Database (*make)() : {small_db, small_inter_db, small_bad_db}) {
        const Database db = make();
        const Reference ref = reference(db);
        for (const char* batch : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string(db.inter_network ? "inter" : "single") + ", batches of " + batch);
            Volume v;
            write_fixture(v, db);
            ts::RunResult r = run_update(v, answers(db), {{"KORVANI_RETIRE_BATCH", batch}});
            EXPECT_EQ(r.exit_code, 10);
            EXPECT_EQ(r.out, ref.full_out);
            EXPECT_FALSE(journal_left(v));
            expect_same_tree(ref.tree, describe(v, db), std::string("batches of ") + batch);
        }
    }
}

// Without the fault seam the letters saved ahead of their entries are built
// whole in memory and made on the platform's threads; with it they are
// written at once, in the order the sweeps count. Both give the same
// transcript and the same tree, each letter byte for byte: the small
// databases, and one whose mailbag holds more letters than are saved ahead,
// some with attachments, one too large to be held whole, one in two
// mailbags and one that is missing.
TEST(ConvertResume, LettersMadeOnThePlatformsThreadsGiveTheCountedRunsOutputAndTree) {
    auto many = [] {
        Database db = small_db();
        Mailbag& bag = db.mailbags[1];
        for (int i = 0; i < 40; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X", 0x100 + i);
            Letter l{id, 1, "ADMIN", {"amy"}};
            l.subject = "letter " + std::to_string(i);
            l.text = {"line one", "line " + std::to_string(i)};
            if (i % 7 == 3) l.attachments = {{"A.TXT", static_cast<uint32_t>(0x200 + i), Bytes(100 + i, 0x41)}};
            if (i == 20) l.text.assign(800, std::string(100, 'w'));
            if (i == 30) l.file = LetterFile::Missing;
            db.letters.push_back(l);
            bag.entries.push_back({id, "ADMIN", l.subject, false, static_cast<uint8_t>(10 + i)});
            if (i == 25) db.mailbags[0].entries.push_back({id, "ADMIN", l.subject, false, 90});
        }
        return db;
    };
    for (Database (*make)() : {small_db, small_inter_db, small_bad_db, +many}) {
        const Database db = make();
        SCOPED_TRACE(std::to_string(db.letters.size()) + " letters" + (db.inter_network ? ", inter" : ""));
        Volume threads, counted;
        write_fixture(threads, db);
        write_fixture(counted, db);
        ts::RunResult a = run_update(threads, answers(db));
        ts::RunResult b = run_update(counted, answers(db), {{"KORVANI_FAULT", "count"}});
        EXPECT_EQ(a.exit_code, b.exit_code);
        EXPECT_EQ(a.out, b.out);
        expect_same_tree(describe(counted, db), describe(threads, db), "on the threads");
        const std::vector<std::string> letters = ts::list_tree(counted.at("MAI"));
        EXPECT_EQ(ts::list_tree(threads.at("MAI")), letters);
        for (const std::string& rel : letters) {
            if (rel.back() == '/') continue;
            EXPECT_EQ(ts::read_bytes(threads.at("MAI/" + rel)), ts::read_bytes(counted.at("MAI/" + rel))) << rel;
        }
    }
}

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

// The first point of the operation at which a run goes on (exit 10) and
// the tree matches: found by counting, so that it holds whatever the steps
// before it do. 0 when there is none.
template <typename Met>
long first_point(const Database& db, const std::string& op, Met met) {
    for (long n = 1; n < 400; ++n) {
        Volume v;
        write_fixture(v, db);
        ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", op + ":" + std::to_string(n)}});
        if (r.exit_code == 10 && met(v, r)) return n;
    }
    return 0;
}

// A piece that a failed call of the run kept from converting is left for the
// next run: the run goes on with every other piece and ends with exit 10,
// but its version 1.0 files stay in the data directory (none goes to the
// holding directory), MASTER.MAI and the journal stay, and standard error
// says that the conversion is unfinished and in which steps. The next run
// takes those pieces up, says so, and ends with the uninterrupted run's tree.
TEST(ConvertResume, APieceAFailedCallKeptFromConvertingIsTakenUpByTheNextRun) {
    auto prints = [](const char* line) {
        return [line](const Volume&, const ts::RunResult& r) { return r.out.find(line) != std::string::npos; };
    };
    // The letter's attachment, which the run does not report.
    auto attachment_left = [](const Volume& v, const ts::RunResult&) {
        return ts::exists(v.at("00000021.MAI")) && journal_left(v);
    };
    struct Case {
        const char* what;
        Database (*db)();
        const char* op;
        std::function<bool(const Volume&, const ts::RunResult&)> met;
        std::vector<std::string> in_place;  // version 1.0 files, beside MASTER.MAI
        const char* steps;                  // as standard error names them
    };
    const Case cases[] = {
        // The groups wait for the user's alias: their members are the users
        // whose aliases stand in ADMIN.NME.
        {"a user's alias", small_db, "write", prints("Warning: error creating one alias record"),
         {"ACCESS.MAI", "GROUP.GRP", "GROUP.MAI"}, "steps alias files, groups"},
        {"a user's alias", small_inter_db, "write", prints("Warning: error creating one alias record"),
         {"ACCESS.MAI", "ACCESS2.MAI", "GROUP.GRP", "GROUP.MAI"}, "steps alias files, groups"},
        {"the support entry", small_db, "write", prints("Error in generating Network file"), {}, "step support entry"},
        // The letter is shared: the other mailbag converts it, and the next
        // run adds the entry left out.
        {"a letter", small_db, "create", prints("Unable to convert mail file"), {"00000001.KEY", "00000001.MBG"},
         "step mailbags and letters"},
        {"an attachment", small_db, "create", attachment_left, {"00000000.KEY", "00000000.MBG", "00000011.MAI",
         "00000021.MAI"}, "step mailbags and letters"},
        {"a group", small_inter_db, "read", prints("Error in group file"), {"GROUP.GRP", "GROUP.MAI"}, "step groups"},
    };
    for (const Case& c : cases) {
        const Database db = c.db();
        const std::string what = std::string(c.what) + (db.inter_network ? ", inter-network" : ", single postoffice");
        SCOPED_TRACE(what);
        Reference ref = reference(db);
        long n = first_point(db, c.op, c.met);
        ASSERT_GT(n, 0);
        Volume v;
        write_fixture(v, db);
        std::string fault = std::string(c.op) + ":" + std::to_string(n);
        ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", fault}});
        ASSERT_EQ(r.exit_code, 10) << fault << "\n" << r.out;
        EXPECT_NE(r.out.find("\r\n\r\nUPDATE PROCESS COMPLETED\r\n"), std::string::npos) << fault;
        EXPECT_NE(r.err.find(std::string("the conversion is unfinished: a call of this run failed in the ") + c.steps +
                             "; what it could not convert stays in the data directory"),
                  std::string::npos)
            << fault << "\n" << r.err;
        EXPECT_NE(r.err.find("Run update again to complete the conversion"), std::string::npos) << r.err;
        std::vector<std::string> root = root_files(v);
        for (std::string name : c.in_place) {
            EXPECT_NE(std::find(root.begin(), root.end(), name), root.end())
                << fault << ": " << name << "\n" << conversion_lines(r.out);
        }
        for (const char* name : {"MASTER.MAI", "UPDATE.JNL"}) {
            EXPECT_NE(std::find(root.begin(), root.end(), name), root.end()) << fault << ": " << name;
        }
        EXPECT_FALSE(ts::exists(v.at("KEPT0001"))) << fault;

        ts::RunResult again = run_update(v, answers(db));
        ASSERT_EQ(again.exit_code, 10) << again.out;
        const std::string names = std::strchr(c.steps, ' ') + 1;
        EXPECT_NE(again.err.find("the last run left the conversion unfinished (" + names + "); this run takes it up"),
                  std::string::npos)
            << again.err;
        EXPECT_EQ(again.err.find("the conversion is unfinished"), std::string::npos) << again.err;
        EXPECT_FALSE(journal_left(v));
        expect_same_tree(ref.tree, describe(v, db), what + " after " + fault);
    }
}

// Another station holds a letter's attachment while update runs: the open
// is refused, the attachment and its letter stay, and the conversion stays
// unfinished on every run that meets it (each ends; none goes round). Once
// the file is let go, the next run completes it.
TEST(ConvertResume, AFailureMetAgainLeavesTheConversionUnfinishedAgain) {
    const Database db = small_db();
    Reference ref = reference(db);
    Volume v;
    write_fixture(v, db);
    {
        std::string host = v.at("00000021.MAI");
        std::replace(host.begin(), host.end(), '/', '\\');
        int held = plat::open_file(host, plat::ACCESS_READ | plat::SHARE_DENY_ALL);
        ASSERT_GT(held, 0);
        for (int run = 0; run < 2; ++run) {
            ts::RunResult r = run_update(v, answers(db));
            ASSERT_EQ(r.exit_code, 10) << r.out;
            EXPECT_NE(r.err.find("the conversion is unfinished: a call of this run failed in the step mailbags and "
                                 "letters; what it could not convert"),
                      std::string::npos)
                << run << "\n" << r.err;
            for (const char* name : {"00000011.MAI", "00000021.MAI", "00000000.MBG", "MASTER.MAI"}) {
                EXPECT_TRUE(ts::exists(v.at(name))) << run << ": " << name;
            }
            EXPECT_FALSE(ts::exists(attachment_path(v, 0x21))) << run;
            EXPECT_TRUE(ts::exists(letter_path(v, "00000011"))) << run;
        }
        plat::close_file(held);
    }
    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    EXPECT_FALSE(journal_left(v));
    expect_same_tree(ref.tree, describe(v, db), "an attachment let go");
}

// A file the clearing cannot move (another station holds it, and the host
// refuses the rename) stays in the data directory, and so does the journal
// that names the holding directory: the next run, a refresh, moves it there
// and lists it, instead of opening a second holding directory.
TEST(ConvertResume, AFileTheClearingCouldNotMoveGoesNextRunIntoTheSameHoldingDirectory) {
    const Database db = small_bad_db();
    const std::string left = "1 file could not be moved and stay in the database directory";
    for (long n = 1; n < 200; ++n) {
        Volume v;
        write_fixture(v, db);
        ts::write_text(v.at("NOTES.TXT"), "not the database's");
        std::string host = v.at("NOTES.TXT");
        std::replace(host.begin(), host.end(), '/', '\\');
        int held = plat::open_file(host, plat::ACCESS_READ | plat::SHARE_DENY_ALL);
        ASSERT_GT(held, 0);
        ts::RunResult r = run_update(v, answers(db), {{"KORVANI_FAULT", "rename:" + std::to_string(n)}});
        plat::close_file(held);
        if (r.out.find(left) == std::string::npos) continue;
        ASSERT_EQ(r.exit_code, 10) << r.out;
        EXPECT_TRUE(ts::exists(v.at("NOTES.TXT")));
        EXPECT_TRUE(journal_left(v));
        EXPECT_FALSE(ts::exists(v.at("MASTER.MAI")));
        std::vector<std::string> held_files = holding_files(v);
        EXPECT_EQ(std::find(held_files.begin(), held_files.end(), "NOTES.TXT"), held_files.end());

        r = run_update(v, input_for(v, db));
        ASSERT_EQ(r.exit_code, 10) << r.out;
        EXPECT_FALSE(journal_left(v));
        EXPECT_EQ(root_files(v), std::vector<std::string>{});
        held_files = holding_files(v);
        EXPECT_NE(std::find(held_files.begin(), held_files.end(), "NOTES.TXT"), held_files.end());
        EXPECT_FALSE(ts::exists(v.at("KEPT0002")));
        EXPECT_NE(ts::read_text(v.at("KEPT0001/.MANIFEST")).find("NOTES.TXT  not a postoffice file"),
                  std::string::npos);
        return;
    }
    ADD_FAILURE() << "no rename fault left a file in the data directory";
}

// What fails on the data itself fails the same on every run: two users with
// the same full name leave the second without an alias for good. The run
// reports it, keeps ACCESS.MAI with the accounts as they were in the holding
// directory, and completes the conversion.
TEST(ConvertResume, AUserThatCanHaveNoAliasKeepsAccessMaiAndTheConversionCompletes) {
    Database db = small_inter_db();
    db.users.push_back({"bob", "00000002", "Admin", 1});
    Volume v;
    write_fixture(v, db);
    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    EXPECT_NE(r.out.find("Warning: error creating one alias record"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("unfinished"), std::string::npos) << r.err;
    EXPECT_FALSE(journal_left(v));
    EXPECT_EQ(root_files(v), std::vector<std::string>{});
    std::vector<std::string> held = holding_files(v);
    EXPECT_NE(std::find(held.begin(), held.end(), "ACCESS.MAI"), held.end());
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
// inter-network conversion (also of a database with what no run can
// convert) and a version 2.0 refresh. After each kill the
// run is repeated, and that repeat is killed too at the same point (when it
// gets that far); then runs follow until one completes, and the tree must be
// the uninterrupted run's.
struct CrashCase {
    const char* name;
    Database (*db)();
    bool refresh;      // the database is converted first; the refresh is swept
    const char* held;  // what the uninterrupted run keeps
};

const CrashCase CRASH_CASES[] = {
    {"single", small_db, false, "NOTES.TXT,"},
    {"inter", small_inter_db, false, "NOTES.TXT,"},
    {"refresh", small_db, true, "NOTES.TXT,"},
    {"bad", small_bad_db, false,
     "00000000.KEY,00000000.MBG,00000001.ALI,00000014.MAI,00000031.USR,GROUP.GRP,GROUP.MAI,NOTES.TXT,"},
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

// What a sweep starts from: the starting tree (a stray file in the data
// directory, which goes into the holding directory), and the uninterrupted
// run over a copy of it, counting its changes, with the tree it left and the
// checker's view of that tree.
struct SweepStart {
    Volume start;
    ts::RunResult whole;
    std::map<std::string, std::string> want;
    std::string want_check;
    std::map<std::string, Bytes> programs;  // the executables directory the run leaves
};

std::map<std::string, Bytes> programs_of(const Volume& v) {
    std::map<std::string, Bytes> programs;
    for (const std::string& rel : ts::list_tree(v.exe())) {
        programs[rel] = rel.back() == '/' ? Bytes() : ts::read_bytes(v.exe() + "/" + rel);
    }
    return programs;
}

void begin_sweep(const CrashCase& c, const Database& db, SweepStart& s) {
    write_fixture(s.start, db);
    if (c.refresh) {
        ASSERT_EQ(run_update(s.start, answers(db)).exit_code, 10);
    }
    ts::write_text(s.start.at("NOTES.TXT"), "not the database's");
    Volume clean;
    copy_volume(s.start, clean);
    s.whole = run_update(clean, input_for(clean, db), {{"KORVANI_FAULT", "count"}});
    ASSERT_EQ(s.whole.exit_code, 10) << s.whole.out;
    s.want = describe(clean, db);
    s.want_check = checked(clean);
    s.programs = programs_of(clean);
}

class CrashSweep : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CrashSweep, AKillAtEachChangeThenRepeatedRuns) {
    const CrashCase& c = CRASH_CASES[std::get<0>(GetParam())];
    const int shard = std::get<1>(GetParam());
    const Database db = c.db();
    const long step = sweep_step();

    SweepStart base;
    begin_sweep(c, db, base);
    if (testing::Test::HasFatalFailure()) return;
    const Volume& start = base.start;
    const std::map<std::string, std::string>& want = base.want;
    const std::string& want_check = base.want_check;
    ASSERT_EQ(want.at("holding directory"), c.held);
    const long points = changes_of(base.whole);
    ASSERT_GT(points, 0) << base.whole.err;

    // Each point as a run makes its batches of retired files; a sample of
    // them (every fourth change, in turn) with batches of one or two, so
    // that kills land within the mail step's batches, where any part of a
    // batch may be gone.
    for (long n = 1 + shard * step; n <= points; n += CRASH_SHARDS * step) {
        std::vector<const char*> batches = {""};
        if (n % 4 == 1) batches.push_back("1");
        if (n % 4 == 3) batches.push_back("2");
        for (const char* batch : batches) {
            ts::Env env;
            if (*batch) env.push_back({"KORVANI_RETIRE_BATCH", batch});
            ts::Env faulted = env;
            Volume v;
            copy_volume(start, v);
            std::string fault = "crash:" + std::to_string(n);
            faulted.push_back({"KORVANI_FAULT", fault});
            ts::RunResult r = run_update(v, input_for(v, db), faulted);
            ASSERT_EQ(r.signal, SIGKILL) << fault << "\n" << r.out;
            std::string history = fault + (*batch ? std::string(", batches of ") + batch : std::string());
            // The repeat stopped again at the same point, then runs until one
            // completes (each makes progress, so a few are enough).
            r = run_update(v, input_for(v, db), faulted);
            history += r.signal == SIGKILL ? ", again" : ", then exit " + std::to_string(r.exit_code);
            for (int tries = 0; r.exit_code != 10 && tries < 3; ++tries) {
                r = run_update(v, input_for(v, db), env);
                history += ", then exit " + std::to_string(r.exit_code);
            }
            ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out;
            expect_same_tree(want, describe(v, db), std::string(c.name) + " " + history);
            EXPECT_EQ(checked(v), want_check) << c.name << " " << history;
            EXPECT_TRUE(programs_of(v) == base.programs) << c.name << " " << history << ": the executables directory";
            if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, CrashSweep,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(CRASH_CASES))),
                                          testing::Range(0, CRASH_SHARDS)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(CRASH_CASES[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A conversion left unfinished by a failed write (at every point that leaves
// one), whose repeat is killed at a change of the tree, then runs until one
// completes: the uninterrupted run's tree. The repeat's changes are sampled,
// every 30th from a start that moves with the fault, so that the sample
// covers them all across the faults; the faults are cut in shards.
constexpr int UNFINISHED_SHARDS = 3;

class UnfinishedThenKill : public testing::TestWithParam<int> {};

TEST_P(UnfinishedThenKill, ARepeatKilledAtAChangeThenRunsUntilOneCompletes) {
    const Database db = small_bad_db();
    const Reference ref = reference(db);
    const long every = 30 * sweep_step();
    int sampled = 0;
    for (long n = 1 + GetParam(); n < 400; n += UNFINISHED_SHARDS) {
        Volume left;
        write_fixture(left, db);
        const std::string fault = "write:" + std::to_string(n);
        ts::RunResult r = run_update(left, answers(db), {{"KORVANI_FAULT", fault}});
        if (r.exit_code == 8 || r.out.find("\r\nError in copying ") != std::string::npos) break;
        if (r.err.find(UNFINISHED_NOTE) == std::string::npos) continue;
        Volume counted;
        copy_volume(left, counted);
        const long points = changes_of(run_update(counted, input_for(counted, db), {{"KORVANI_FAULT", "count"}}));
        ASSERT_GT(points, 0) << fault;
        for (long k = 1 + n % every; k <= points; k += every) {
            Volume v;
            copy_volume(left, v);
            std::string history = fault + ", unfinished, then crash:" + std::to_string(k);
            ts::RunResult x = run_update(v, input_for(v, db), {{"KORVANI_FAULT", "crash:" + std::to_string(k)}});
            for (int tries = 0; (x.exit_code != 10 || journal_left(v)) && tries < 3; ++tries) {
                x = run_update(v, input_for(v, db));
                history += ", then exit " + std::to_string(x.exit_code);
            }
            ++sampled;
            ASSERT_EQ(x.exit_code, 10) << history << "\n" << x.out;
            ASSERT_FALSE(journal_left(v)) << history;
            expect_same_tree(ref.tree, describe(v, db), history);
            if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
        }
    }
    EXPECT_GT(sampled, 0);
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, UnfinishedThenKill, testing::Range(0, UNFINISHED_SHARDS));

// A power cut at every sync of a single-postoffice conversion, an
// inter-network conversion and a version 2.0 refresh, at sampled changes
// between them and just after the run: update runs over the file system in memory
// (update_powercut), which at the cut leaves on the host only what the
// syncs made durable - with none of the changes that were not, or the first
// half of them in order, and with or without every change of names besides
// (a file system that commits names before data). The real update is then
// run over what is left until a run completes, and the tree must be the
// uninterrupted run's.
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

    SweepStart base;
    begin_sweep(c, db, base);
    if (testing::Test::HasFatalFailure()) return;
    const Volume& start = base.start;
    const ts::RunResult& whole = base.whole;
    const std::map<std::string, std::string>& want = base.want;
    const std::string& want_check = base.want_check;
    const long changes = changes_of(whole);

    // The same run in memory: the same output and tree, and the syncs it
    // makes, with the mail step's batches of retired files as large as a run
    // makes them or of a few files (so that batches go within the step).
    std::map<std::string, long> syncs_with;
    std::map<std::string, Bytes> programs;  // the executables directory the run leaves
    for (const char* batch : {"", "1", "2"}) {
        Volume in_memory;
        copy_volume(start, in_memory);
        ts::Env env;
        if (*batch) env.push_back({"KORVANI_RETIRE_BATCH", batch});
        ts::RunResult uncut = run_powercut(in_memory, input_for(in_memory, db), {}, env);
        ASSERT_EQ(uncut.exit_code, 10) << batch << "\n" << uncut.out << uncut.err;
        EXPECT_EQ(uncut.out, whole.out) << batch;
        expect_same_tree(want, describe(in_memory, db), std::string(c.name) + " in memory, batch " + batch);
        syncs_with[batch] = count_after(uncut.err, "power cut: none, syncs ");
        if (!*batch) {
            for (const std::string& rel : ts::list_tree(in_memory.exe())) programs[rel] = ts::read_bytes(in_memory.exe() + "/" + rel);
        }
        ASSERT_GT(syncs_with[batch], 0) << uncut.err;
    }
    // A conversion's small batches go within the mail step, each after a sync.
    if (!c.refresh) {
        EXPECT_GT(syncs_with["1"], syncs_with[""]) << c.name;
    }

    struct Point {
        std::vector<std::string> cut;
        ts::Env env;
        std::string name;
    };
    std::vector<Point> points;
    // Each cut keeps none or the first half of the changes not yet durable;
    // a names-stay cut keeps every change of names besides and loses only
    // the data, as a file system that commits names before data can, and
    // is swept with small batches of retired files.
    struct Kind {
        const char* keep;
        bool names_stay;
        const char* batch;  // KORVANI_RETIRE_BATCH, "" for none
        long offset;        // where the sampled changes start, so that kinds cover different ones
    };
    for (const Kind& k : {Kind{"0", false, "", 1}, Kind{"50", false, "", 6}, Kind{"0", true, "1", 3},
                          Kind{"50", true, "2", 8}}) {
        std::vector<std::string> how = {"--keep-percent", k.keep};
        if (k.names_stay) how.push_back("--names-stay");
        const std::string said = std::string(" keeping ") + k.keep + "%" + (k.names_stay ? " and every name" : "") +
                                 (*k.batch ? std::string(", batches of ") + k.batch : std::string());
        auto with = [&how](std::vector<std::string> cut) {
            cut.insert(cut.end(), how.begin(), how.end());
            return cut;
        };
        ts::Env env;
        if (*k.batch) env.push_back({"KORVANI_RETIRE_BATCH", k.batch});
        auto and_fault = [&env](long n) {
            ts::Env e = env;
            e.push_back({"KORVANI_FAULT", "crash:" + std::to_string(n)});
            return e;
        };
        for (long n = 1; n <= syncs_with[k.batch]; n += step) {
            points.push_back({with({"--sync", std::to_string(n)}), env, "cut at sync " + std::to_string(n) + said});
        }
        for (long n = k.offset; n <= changes; n += CUT_CHANGE_STRIDE * step) {
            points.push_back({with({"--crash"}), and_fault(n), "cut at change " + std::to_string(n) + said});
        }
        // Just after a run that completed: what it did after its last sync.
        points.push_back({with({"--at-end"}), env, "cut at the end" + said});
    }
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += CUT_SHARDS) {
        const Point& p = points[i];
        Volume v;
        copy_volume(start, v);
        ts::RunResult r = run_powercut(v, input_for(v, db), p.cut, p.env);
        ASSERT_EQ(r.signal, SIGKILL) << p.name << "\n" << r.out << r.err;
        ASSERT_NE(r.err.find("power cut: sync"), std::string::npos) << p.name << "\n" << r.err;
        // A conversion that the next run would take as complete (neither
        // MASTER.MAI nor the journal stands) is whole already, its copied
        // programs too: nothing tells the administrator to run it again.
        if (!c.refresh && !ts::exists(v.at("MASTER.MAI")) && !journal_left(v)) {
            expect_same_tree(want, describe(v, db), std::string(c.name) + " " + p.name + ", as the run left it");
            std::map<std::string, Bytes> left;
            for (const std::string& rel : ts::list_tree(v.exe())) left[rel] = ts::read_bytes(v.exe() + "/" + rel);
            EXPECT_TRUE(left == programs) << c.name << " " << p.name << ": the executables directory";
        }
        std::string history = p.name;
        for (int tries = 0; tries < 4 && (r.exit_code != 10 || journal_left(v)); ++tries) {
            r = run_update(v, input_for(v, db));
            history += ", then exit " + std::to_string(r.exit_code);
        }
        ASSERT_EQ(r.exit_code, 10) << history << "\n" << r.out << r.err;
        ASSERT_FALSE(journal_left(v)) << history;
        expect_same_tree(want, describe(v, db), std::string(c.name) + " " + history);
        EXPECT_EQ(checked(v), want_check) << c.name << " " << history;
        if (testing::Test::HasFailure() && !std::getenv("KORVANI_SWEEP_ALL")) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ConvertResume, PowerCutSweep,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(CRASH_CASES))),
                                          testing::Range(0, CUT_SHARDS)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(CRASH_CASES[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace v1t

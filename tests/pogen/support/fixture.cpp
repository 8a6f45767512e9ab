#include "fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace pot {
namespace {

std::string upper(std::string s) {
    // The cast to unsigned char matters because toupper has undefined behaviour for negative
    // values, which a plain char can hold for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Stores the low byte first, whatever the host's byte order. The buffer must already reach at + 1,
// since nothing here grows it or checks the range.
void put16(ts::Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(ts::Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the characters without a terminator. Fields end in zero only because callers start from
// zero-filled buffers, and the text must fit in the space that is left.
void put_text(ts::Bytes& b, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}
// Stops at the first zero byte, after width characters or at the end of the buffer, whichever
// comes first, so a short buffer yields short text rather than a bad read.
std::string text_at(const ts::Bytes& b, size_t at, size_t width) {
    std::string s;
    for (size_t i = at; i < at + width && i < b.size() && b[i] != 0; ++i) s += static_cast<char>(b[i]);
    return s;
}

// The doubled backslashes put one real backslash before the colon, and ^M and ^J are written as a
// caret and a letter, not as control bytes. check_database searches for the same ":Logon\: ?"
// marker, so the two must change together.
std::string dial_script(const std::string& phone, const std::string& logon, const std::string& pw) {
    return "8014Q7T3PQRI" + phone + ":Logon\\: ?" + logon + "^M:Password\\: ?" + pw + "^M:^J?:";
}

// An empty dir gives a relative path, "GLB/X" rather than "/GLB/X", which would point at the root.
std::string join(const std::string& dir, const std::string& rel) { return dir.empty() ? rel : dir + "/" + rel; }

}  // namespace

const std::vector<std::string>& db_tree_dirs() {
    // Built once, on the first call, then shared by reference. It holds 16 top directories, 16
    // each under MAI and ATT (MAI/MA0 to MAI/MAF, for example) and two under FOLDERS, 50 in all.
    static const std::vector<std::string> dirs = [] {
        std::vector<std::string> d;
        for (const char* top : {"GLB", "MBG", "KEY", "GRP", "NME", "XTN", "USR", "MEM", "MAI", "ATT",
                                "FOLDERS", "TPL", "HLP", "INF", "LOG", "P1"}) {
            d.emplace_back(top);
        }
        const char* hex = "0123456789ABCDEF";
        for (int i = 0; i < 16; ++i) d.push_back(std::string("MAI/MA") + hex[i]);
        for (int i = 0; i < 16; ++i) d.push_back(std::string("ATT/AT") + hex[i]);
        d.emplace_back("FOLDERS/LOC");
        d.emplace_back("FOLDERS/PUB");
        return d;
    }();
    return dirs;
}

void make_db_tree(const std::string& host_data_dir) {
    for (const auto& d : db_tree_dirs()) ts::make_dirs(host_data_dir + "/" + d);
}

// Callers pick a group by its index here, and copying_output prints the files in this order and
// letter case, so reordering or recasing entries changes the expected text as well as the disks.
const std::vector<DistGroup>& dist_groups() {
    static const std::vector<DistGroup> groups = {
        {"UTIL", "MAILFLAG.EXE",
         {"popkey.exe", "kvver.exe", "kvver.ver", "mailflag.exe", "xfertbl.glb", "korvani.tpl", "korvext.tpl",
          "netkorv.tpl", "unloadit.com", "unloadop.com"}},
        {"RAZEDEZ", "RAZEDEZ.EXE", {"razedez.exe", "razedez.hlp", "errpoadm.glb"}},
        {"ZOVUDO", "ZOVUDO.EXE", {"zovudo.exe", "zovudo.hlp", "errmailr.glb"}},
        {"WATCHER", "WATCHER.EXE", {"watcher.exe", "watcher.hlp", "errwatch.glb", "pclink.exe", "opdesk.exe"}},
        {"XGATE", "EXTGATE.EXE", {"extgate.exe", "liveadm.exe", "liveadm.hlp"}},
    };
    return groups;
}

std::string stand_in(const std::string& file) {
    std::string s = "test stand-in for " + upper(file) + "\r\n";
    // A few bytes that a text-mode copy would mangle.
    s += std::string("\x00\x1a\r\n\xff", 5);
    s += file;
    return s;
}

// Each index must be valid for dist_groups(), as the lookup is unchecked. Files get upper-case
// names on disk, while their contents are built from the table's spelling, as check_copies also
// does.
void lay_groups(const std::string& host_dir, const std::vector<int>& groups) {
    for (int g : groups) {
        const DistGroup& group = dist_groups()[static_cast<size_t>(g)];
        std::string dir = host_dir + "/" + group.directory;
        ts::make_dirs(dir);
        for (const auto& f : group.files) {
            std::string path = dir + "/" + upper(f);
            ts::write_text(path, stand_in(f));
            // The time is set after the write, because writing would replace it. check_copies
            // later expects this same time on the installed copy.
            utimbuf times{DIST_FILE_TIME, DIST_FILE_TIME};
            if (utime(path.c_str(), &times) != 0) throw std::runtime_error("utime " + path);
        }
    }
}

// Disk i lives in store/i until it is inserted. A disk with an empty group list gets no directory,
// so inserting it would throw.
DiskDrive::DiskDrive(const std::string& scratch_root, const std::vector<std::vector<int>>& disks)
    : drive(scratch_root + "/drive"), store(scratch_root + "/disks") {
    ts::make_dirs(drive);
    for (size_t i = 0; i < disks.size(); ++i) lay_groups(store + "/" + std::to_string(i), disks[i]);
}

// Swaps disks by moving entries, not copying them. The old disk's contents go back first,
// including anything written to the drive meanwhile, so disks never mix. A negative number leaves
// the drive empty. Drive and store share one scratch root, which suits rename, as it cannot cross
// file systems.
void DiskDrive::insert(int disk) {
    if (current >= 0) {
        for (auto& e : fs::directory_iterator(drive))
            fs::rename(e.path(), store + "/" + std::to_string(current) + "/" + e.path().filename().string());
    }
    current = disk;
    if (disk < 0) return;
    std::string from = store + "/" + std::to_string(disk);
    for (auto& e : fs::directory_iterator(from)) fs::rename(e.path(), drive + "/" + e.path().filename().string());
}

std::string placed(const std::string& exe, const std::string& data, const std::string& file) {
    std::string tail = upper(file.substr(file.size() - 3));
    if (tail == "GLB" || tail == "TPL" || tail == "HLP") return join(data, tail + "/" + upper(file));
    return join(exe, upper(file));
}

std::string generation_output() {
    std::string s = "\r\n\r\nGenerating new mail system\r\n";
    for (const char* f : {"MODEM.GLB", "ACCESS.GLB", "ACCESS2.GLB", "ACCESS3.GLB", "CONTROL.GLB", "GLOBAL.GLB",
                          "GROUP.GLB", "MASTER.GLB", "NETPO.GLB", "TID.GLB", "ADMIN.GRP"}) {
        s += std::string("\r\n  >>") + f + " generated";
    }
    s += "\r\n  >>Administrator mailbag generated";
    s += "\r\n  >>Receive queue mailbag generated";
    s += "\r\n  >>Administrator alias file generated";
    s += "\r\n  >>00000000.NME generated";
    s += "\r\n  >>00000000.GRP generated";
    s += "\r\n  >>Network file generated\r\n";
    return s;
}

std::string copying_output(int group) {
    std::string s;
    for (const auto& f : dist_groups()[static_cast<size_t>(group)].files) s += "\r\nCopying: " + f;
    return s;
}

std::string insert_prompt(const std::string& disk) {
    return "\r\n\r\nInsert " + disk + " DISK in drive, press any key to continue\r\n";
}

std::string wrong_disk(const std::string& disk) {
    return "\r\nWrong disk in drive, insert " + disk + " disk and press any key to continue";
}

std::string summary_output(const std::string& exe, const std::string& data, const std::string& po,
                           const std::string& net, int network_type) {
    std::string s = "\r\n\r\n\r\nAll executables are in:        " + exe;
    s += "\r\nAll data files are in:         " + data;
    s += "\r\nLocal postoffice name is:      " + po;
    s += "\r\nLocal network name is:         " + net;
    // Types other than 1 and 2 add no line.
    if (network_type == 1) s += "\r\nNetwork Type:                  IBM Compatible";
    if (network_type == 2) s += "\r\nNetwork Type:                  Novell";
    return s;
}

// A trailing slash marks a directory. Empty roots are left out, since they would otherwise appear
// as a lone "/", and the result is sorted so that creation order does not matter.
std::vector<std::string> bare_tree(const std::string& exe, const std::string& data) {
    std::vector<std::string> t;
    if (!exe.empty()) t.push_back(exe + "/");
    if (!data.empty()) t.push_back(data + "/");
    for (const auto& d : db_tree_dirs()) t.push_back(join(data, d) + "/");
    std::sort(t.begin(), t.end());
    return t;
}

// Adds the 23 generated files, the same set that check_database compares byte by byte, then the
// distributed files where placed() puts them. The second sort is needed because these are appended
// after an already sorted list.
std::vector<std::string> installed_tree(const std::string& exe, const std::string& data) {
    std::vector<std::string> t = bare_tree(exe, data);
    for (const char* f : {"GLB/ACCESS.GLB", "GLB/ACCESS2.GLB", "GLB/ACCESS3.GLB", "GLB/CONTROL.GLB", "GLB/GLOBAL.GLB",
                          "GLB/GROUP.GLB", "GLB/MASTER.GLB", "GLB/MODEM.GLB", "GLB/NETPO.GLB", "GLB/NETWORK.GLB",
                          "GLB/TID.GLB", "MBG/00000000.MBG", "MBG/00000001.MBG", "MBG/INQUEUE.MBG",
                          "KEY/00000000.KEY", "KEY/00000001.KEY", "KEY/INQUEUE.KEY", "GRP/ADMIN.GRP",
                          "GRP/00000000.GRP", "NME/ADMIN.NME", "NME/00000000.NME", "XTN/00000002.XTN",
                          "USR/00000001.USR"}) {
        t.push_back(join(data, f));
    }
    for (const auto& g : dist_groups())
        for (const auto& f : g.files) t.push_back(placed(exe, data, f));
    std::sort(t.begin(), t.end());
    return t;
}

// XORs each byte with a counter, a key byte and the previous output byte, so one changed input
// byte also alters the output after it. Counter and chain start at zero on each call, which makes
// the split into calls part of the format. The key is indexed 0 to 7 and should hold eight
// characters.
ts::Bytes scramble(const ts::Bytes& plain, const std::string& key) {
    ts::Bytes out(plain.size());
    unsigned n = 0;
    uint8_t chain = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // The counter runs from 0 to 253, a cycle of 254. As 253 % 8 is 5, the key position jumps
        // from 5 back to 0 at the wrap instead of moving on to 6.
        if (n > 253) n = 0;
        out[i] = static_cast<uint8_t>(plain[i] ^ n ^ static_cast<uint8_t>(key[n % 8]) ^ chain);
        chain = out[i];
        ++n;
    }
    return out;
}

// Collects the expected bytes by relative path, then compares them with the files under dir. The
// password must be at most eight characters, because it is copied into an eight-byte buffer. Where
// the generator is free to choose text, that text is read back, checked for form and put into the
// expected image, so the rest of the file is still compared exactly.
void check_database(const std::string& dir, const std::string& network_name, const std::string& postoffice_name,
                    int network_type, const std::string& admin_pw) {
    std::map<std::string, ts::Bytes> want;

    ts::Bytes access(586, 0);
    put16(access, 0, 1);
    put_text(access, 2, "Admin");
    put_text(access, 13, "00000000");
    put_text(access, 22, admin_pw);
    put16(access, 31, 255);
    access[46] = 2;
    put16(access, 76, 24);
    put16(access, 78, 2);
    put16(access, 90, 60);
    put16(access, 96, 2);
    put_text(access, 574, "M:");
    want["GLB/ACCESS.GLB"] = scramble(access);

    ts::Bytes access2(69, 0);
    put16(access2, 0, 1);
    put_text(access2, 2, "Admin");
    put_text(access2, 13, "00000000");
    put_text(access2, 22, "Administrator");
    put16(access2, 53, 255);
    want["GLB/ACCESS2.GLB"] = scramble(access2);

    ts::Bytes access3(512, 0);
    put16(access3, 0, 1);
    put_text(access3, 2, "Admin");
    put16(access3, 93, 30);
    put_text(access3, 250, "8014Q7T3PQRI:Logon\\: ?Admin^M:Password\\: ?" + admin_pw + "^M:^J?:");
    want["GLB/ACCESS3.GLB"] = scramble(access3);

    ts::Bytes control(8, 0);
    put32(control, 0, 3);  // the administrator's mailbag, the support mailbag and its XTN file
    want["GLB/CONTROL.GLB"] = control;

    ts::Bytes global(512, 0);
    put_text(global, 0, admin_pw);
    put16(global, 9, 112);
    global[11] = 8;
    global[12] = 59;
    global[13] = 2;
    put16(global, 14, 1);
    put16(global, 17, 24);
    put16(global, 19, 2);
    put16(global, 21, 50);
    put16(global, 23, 60);
    put16(global, 29, 2);
    put16(global, 102, 12);
    want["GLB/GLOBAL.GLB"] = global;

    ts::Bytes modem(64, 0);
    modem[0] = 1;
    put16(modem, 4, 1);
    // 1200 is 0x04B0, so byte 6 becomes 0xB0 and byte 7 becomes 0x04.
    put16(modem, 6, 1200);
    put16(modem, 10, 1);
    put16(modem, 12, 8);
    put16(modem, 16, 1);
    put16(modem, 18, 1);
    want["GLB/MODEM.GLB"] = modem;

    want["GLB/GROUP.GLB"] = ts::Bytes(4, 0);
    want["GLB/NETPO.GLB"] = ts::Bytes(4, 0);
    want["GLB/TID.GLB"] = ts::Bytes{2, 0, 0, 0};

    // The banner's text is the generator's own; its frame is fixed.
    ts::Bytes master_actual = ts::read_bytes(dir + "/GLB/MASTER.GLB");
    ts::Bytes master(176, 0);
    // With any other size the banner checks are skipped, and the size comparison at the end
    // reports the failure.
    if (master_actual.size() == 176) {
        std::string banner = text_at(master_actual, 0, 40);
        size_t end = banner.find('\r');
        // Without a carriage return, find gives npos and the whole text, up to 40 characters, is
        // taken as the line.
        std::string line = banner.substr(0, end);
        EXPECT_LE(line.size(), 36u) << "banner line";
        EXPECT_FALSE(line.empty()) << "banner line";
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "banner byte " << int(c);
        put_text(master, 0, line + "\r\n\x1a");
    }
    put_text(master, 70, network_name);
    put_text(master, 81, postoffice_name);
    // Covers both name fields, 70 to 80 and 81 to 91, so callers may pass names in lower case
    // while the file must hold upper case.
    for (size_t i = 70; i < 92; ++i) master[i] = static_cast<uint8_t>(std::toupper(master[i]));
    // The password is padded with zeros to eight bytes before scrambling, so the padding is
    // scrambled too. Scrambling only its own characters would leave plain zeros in the field.
    ts::Bytes pw(8, 0);
    std::copy(admin_pw.begin(), admin_pw.end(), pw.begin());
    ts::Bytes pw_scrambled = scramble(pw);
    std::copy(pw_scrambled.begin(), pw_scrambled.end(), master.begin() + 103);
    put16(master, 115, 10);
    put_text(master, 117, std::string("\r\n\x1a", 3));
    master[150] = static_cast<uint8_t>(network_type);
    want["GLB/MASTER.GLB"] = master;

    want["GRP/ADMIN.GRP"] = ts::Bytes(8, 0);
    want["GRP/00000000.GRP"] = ts::Bytes(8, 0);
    ts::Bytes alias(45, 0);
    put16(alias, 0, 1);
    put_text(alias, 2, "Administrator");
    put32(alias, 33, 1);
    want["NME/ADMIN.NME"] = alias;
    // An empty file is expected, but it must still exist.
    want["NME/00000000.NME"] = {};
    for (const char* bag : {"00000000", "INQUEUE", "00000001"}) {
        want[std::string("MBG/") + bag + ".MBG"] = {};
        want[std::string("KEY/") + bag + ".KEY"] = ts::Bytes(560, 0);
    }

    ts::Bytes usr;
    for (auto [name, description] : {std::pair{"Comments", "ID for reporting suggestions"},
                                     std::pair{"Bugs", "ID for reporting errors"}}) {
        ts::Bytes rec(53, 0);
        put_text(rec, 2, name);
        put_text(rec, 13, description);
        put16(rec, 44, 0xFFFF);
        put16(rec, 46, 0xFFFF);
        // Each 53-byte record is scrambled on its own, so counter and chain restart at offset 53.
        // Scrambling the joined 106 bytes would give a different second record.
        ts::Bytes s = scramble(rec);
        usr.insert(usr.end(), s.begin(), s.end());
    }
    want["USR/00000001.USR"] = usr;

    // The support postoffice's telephone number and logon are the
    // generator's own values; their forms are fixed.
    ts::Bytes xtn_actual = ts::read_bytes(dir + "/XTN/00000002.XTN");
    std::string phone, logon;
    if (xtn_actual.size() == 698) {
        std::string script = text_at(xtn_actual, 116, 582);
        const std::string head = "8014Q7T3PQRI";
        size_t logon_at = script.find(":Logon\\: ?");
        // The script must start with the head and contain the logon marker. The head is 12
        // characters, so a 14-character number puts the marker at 26, and the logon, after the
        // marker's 10 characters, at 36 to 43.
        if (script.rfind(head, 0) == 0 && logon_at != std::string::npos) {
            phone = script.substr(head.size(), logon_at - head.size());
            logon = script.substr(logon_at + 10, 8);
        }
    }
    // If nothing was extracted, both strings are empty and the loops below check nothing, so these
    // length checks are what fail.
    EXPECT_EQ(phone.size(), 14u) << "support telephone number " << phone;
    for (char c : phone) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || c == '-') << phone;
    EXPECT_EQ(logon.size(), 8u);
    for (size_t i = 0; i < logon.size(); ++i)
        EXPECT_TRUE(i == 2 ? logon[i] == '-' : std::isdigit(static_cast<unsigned char>(logon[i]))) << logon;
    ts::Bytes xtn(698, 0);
    xtn[0] = 1;
    put_text(xtn, 1, "CORPORATE");
    put_text(xtn, 12, "00000001");
    put16(xtn, 23, 60);
    put16(xtn, 78, 3);
    put16(xtn, 80, 10);
    put16(xtn, 82, 10);
    put_text(xtn, 116, dial_script(phone, logon, "kelp"));
    want["XTN/00000002.XTN"] = xtn;

    ts::Bytes network(122, 0);
    network[0] = 1;
    put_text(network, 2, "TRELLWICK");
    put_text(network, 13, "00000002");
    want["GLB/NETWORK.GLB"] = network;

    for (const auto& [rel, bytes] : want) {
        std::string path = dir + "/" + rel;
        // A missing file ends the whole check here, leaving later paths uncompared. The map is
        // ordered, so files are visited in path order.
        ASSERT_TRUE(ts::exists(path)) << rel;
        ts::Bytes got = ts::read_bytes(path);
        EXPECT_EQ(got.size(), bytes.size()) << rel;
        if (got.size() == bytes.size()) {
            for (size_t i = 0; i < got.size(); ++i) {
                if (got[i] != bytes[i]) {
                    ADD_FAILURE() << rel << ": first difference at offset " << i << ": " << int(got[i])
                                  << " instead of " << int(bytes[i]);
                    // Stops at the first difference, since in a chained file one wrong byte can
                    // upset the bytes after it.
                    break;
                }
            }
        }
    }
}

// Checks that each distributed file arrived with its bytes and modification time unchanged and
// with the owner's write permission removed. A file that cannot be found ends the check at once.
void check_copies(const std::string& exe, const std::string& data) {
    for (const auto& g : dist_groups()) {
        for (const auto& f : g.files) {
            std::string path = placed(exe, data, f);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(ts::read_text(path), stand_in(f)) << path;
            EXPECT_EQ(st.st_mtime, DIST_FILE_TIME) << path;
            EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << path << " is not read-only";
        }
    }
}

}  // namespace pot

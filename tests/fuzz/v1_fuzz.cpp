// Fuzz target of update's readers of version 1.0 records: any bytes as
// ACCESS2.MAI, GROUP.MAI, GROUP.GRP, a USR file under any name and a
// personal alias file, read and converted in a data directory of their own.
// Beyond never crashing, hanging or leaking:
// - ACCESS2.GLB gets one record for each whole record of ACCESS2.MAI, with
//   its in-use word and privileges, and no full name is left blank where a
//   mailbox can fill it;
// - the group reader gives one group for each group record in use, whose
//   members are users, each once;
// - a USR file, under any host name, is listed and converted when its name
//   is an identifier, and never otherwise;
// - every personal alias in use stands once in the owner's alias file, in
//   the order of names, with its address record in NETPO.GLB.
//
// Input: a sequence of sections, each a 2-byte little-endian length and its
// bytes: ACCESS2.MAI, GROUP.MAI, GROUP.GRP, the USR file's name, the USR
// file, the personal alias file. A section the input does not reach is a
// file that is not there.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/network.h"
#include "fuzz_files.h"
#include "mailfile/mail.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/convert_internal.h"
#include "update/journal.h"

namespace {

using fz::Bytes;
using fz::check;

const char* const ALI_FILE = "0000000B.ALI";

struct Sections {
    std::vector<Bytes> parts;
    bool has(size_t i) const { return i < parts.size(); }
};

Sections split(const uint8_t* data, size_t size) {
    Sections s;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t len = static_cast<size_t>(data[at] | data[at + 1] << 8);
        at += 2;
        if (len > size - at) len = size - at;
        s.parts.emplace_back(data + at, data + at + len);
        at += len;
    }
    return s;
}

Bytes unmasked(const Bytes& file, size_t at, size_t size) {
    Bytes rec(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size));
    db::unmask_v1(rec.data(), rec.size());
    return rec;
}

// ACCESS2.MAI into ACCESS2.GLB, then the blank full names filled.
void check_access2(const Bytes& v1) {
    const std::string dest = upd::glb("ACCESS2");
    check(upd::convert_access2(dest), "ACCESS2.MAI that can be read was not converted");
    const size_t whole = v1.size() / upd::ACCESS2_V1_SIZE;
    Bytes out = fz::get("GLB\\ACCESS2.GLB");
    check(out.size() == whole * db::ACCESS2_REC_SIZE, "ACCESS2.GLB does not hold one record for each");
    check(upd::fill_blank_full_names(dest), "the full names could not be filled");

    int h = db::open_record_file(dest, db::READ_SHARED);
    check(h > 0, "ACCESS2.GLB cannot be opened");
    for (size_t i = 0; i < whole; ++i) {
        Bytes old = unmasked(v1, i * upd::ACCESS2_V1_SIZE, upd::ACCESS2_V1_SIZE);
        uint8_t rec[db::ACCESS2_REC_SIZE];
        check(db::read_scrambled(h, rec, db::ACCESS2_REC_SIZE) == static_cast<long>(db::ACCESS2_REC_SIZE),
              "a record of ACCESS2.GLB cannot be read");
        check(db::get16(rec + db::ACCESS2_IN_USE) == db::get16(old.data() + upd::ACCESS2_V1_IN_USE) &&
                  db::get16(rec + db::ACCESS2_PRIVILEGES) == db::get16(old.data() + upd::ACCESS2_V1_PRIVILEGES),
              "a record of ACCESS2.GLB lost its in-use word or privileges");
        std::string full = db::get_text(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH);
        std::string mailbox = db::get_text(rec + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH);
        if (full.find_first_not_of(' ') == std::string::npos) {
            check(mailbox.find_first_not_of(' ') == std::string::npos, "a blank full name was left");
        }
    }
    db::close_record_file(h);
}

void check_groups(const Sections& s) {
    std::vector<upd::V1Group> groups;
    bool read = upd::read_v1_groups(groups);
    check(read == (s.has(0) && s.has(1)), "the group reader did not read what is there");
    if (!read) return;
    std::set<std::string> users;
    const Bytes& access2 = s.parts[0];
    for (size_t at = 0; at + upd::ACCESS2_V1_SIZE <= access2.size(); at += upd::ACCESS2_V1_SIZE) {
        Bytes rec = unmasked(access2, at, upd::ACCESS2_V1_SIZE);
        if (db::get16(rec.data()) != 0) users.insert(plat::to_upper(db::get_text(rec.data() + 2, 11)));
    }
    size_t in_use = 0;
    const Bytes& group_mai = s.parts[1];
    for (size_t at = 0; at + upd::GROUP_V1_SIZE <= group_mai.size(); at += upd::GROUP_V1_SIZE) {
        if (db::get16(unmasked(group_mai, at, upd::GROUP_V1_SIZE).data()) != 0) ++in_use;
    }
    check(groups.size() == in_use, "the group reader lost or made up a group");
    for (const upd::V1Group& g : groups) {
        std::set<std::string> met;
        for (const std::string& m : g.members) {
            check(users.count(plat::to_upper(m)) == 1, "a member is no user");
            check(met.insert(plat::to_upper(m)).second, "a user is a member twice");
        }
    }
}

// Eight hexadecimal digits and the extension, in any case: the only names
// the listing may report.
bool is_id_name(const std::string& name, const char* ext) {
    return name.size() == 12 && db::is_object_id_text(name.substr(0, 8)) && plat::equal_no_case(name.substr(8), ext);
}

void check_usr(const Sections& s) {
    // Any host name, as another program could leave it, but one that differs
    // from the personal alias file's in case only: two such files are one
    // name to the programs, and which of them a step opens is the host's
    // choice.
    std::string name(s.parts[3].begin(), s.parts[3].end());
    const Bytes& bytes = s.parts[4];
    if (plat::equal_no_case(name, ALI_FILE) || !fz::put_host_name(name, bytes)) return;

    mail::id_file_list listed = mail::list_id_files("*.usr");
    bool id = is_id_name(name, ".USR");
    check(listed.size() == (id ? 1u : 0u), "a USR file was listed that no identifier names, or one was missed");
    upd::Journal journal;
    upd::FilesDone r = upd::transfer_usr_files(journal);
    if (!id) {
        check(r == upd::FilesDone::NoFiles, "a USR file was converted that no identifier names");
        return;
    }
    check(r == upd::FilesDone::Converted && db::format_object_id(listed.front().id) == plat::to_lower(name.substr(0, 8)),
          "the USR file was not converted under its identifier");
    Bytes out = fz::get("USR\\" + plat::to_upper(name));
    check(out.size() == bytes.size() / upd::USR_V1_SIZE * db::USR_REC_SIZE, "the USR file lost records");
}

void check_personal_aliases(const Bytes& ali) {
    const std::string owner = "0000000B";
    fz::put(ALI_FILE, ali);
    check(db::gen_tid(db::UPDATE_OPTIONS, upd::glb("TID")) && db::gen_netpo(db::UPDATE_OPTIONS, upd::glb("NETPO")),
          "TID.GLB or NETPO.GLB not made");
    fz::put("NME\\" + owner + ".NME", Bytes{});
    upd::Journal journal;
    upd::convert_personal_aliases(journal);

    std::set<std::string> wanted;
    for (size_t at = 0; at + upd::ALI_V1_SIZE <= ali.size(); at += upd::ALI_V1_SIZE) {
        if (db::get16(ali.data() + at + upd::ALI_V1_IN_USE) == 0) continue;
        wanted.insert(plat::to_upper(db::get_text(ali.data() + at + upd::ALI_V1_NAME, upd::ALI_V1_NAME_WIDTH)));
    }
    Bytes nme = fz::get("NME\\" + owner + ".NME");
    Bytes netpo = fz::get("GLB\\NETPO.GLB");
    check(nme.size() % db::alias_rec::SIZE == 0, "the alias file holds a piece");
    std::set<std::string> stood;
    std::string last;
    size_t in_use = 0;
    for (size_t at = 0; at < nme.size(); at += db::alias_rec::SIZE) {
        db::alias_rec alias;
        std::copy(nme.begin() + static_cast<long>(at), nme.begin() + static_cast<long>(at + db::alias_rec::SIZE),
                  alias.bytes.begin());
        std::string name = db::alias_name(alias);
        check(at == 0 || db::alias_name_compare(last, name) < 0, "the alias file is out of order");
        last = name;
        stood.insert(plat::to_upper(name));
        long target = static_cast<long>(db::alias_target(alias));
        check(db::alias_kind(alias) == db::ALIAS_KIND_PERSONAL && target >= 4 &&
                  target + static_cast<long>(db::address_rec::SIZE) <= static_cast<long>(netpo.size()) &&
                  db::get16(netpo.data() + target) == 1 &&
                  db::get32(netpo.data() + target + db::address_rec::TID) == db::alias_tid(alias),
              "a personal alias lost its address record");
    }
    for (size_t at = db::GLB_HEADER_SIZE; at + db::address_rec::SIZE <= netpo.size(); at += db::address_rec::SIZE) {
        if (db::get16(netpo.data() + at) == 1) ++in_use;
    }
    check(stood == wanted, "a personal alias was lost or made up");
    check(in_use == stood.size(), "an address record stands without its alias");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::InDataDir in_data_dir;
    fz::clear_data_dir();
    Sections s = split(data, size);
    const char* const names[] = {"ACCESS2.MAI", "GROUP.MAI", "GROUP.GRP"};
    for (size_t i = 0; i < 3; ++i) {
        if (s.has(i)) fz::put(names[i], s.parts[i]);
    }
    if (s.has(0)) check_access2(s.parts[0]);
    check_groups(s);
    if (s.has(4)) check_usr(s);
    if (s.has(5)) check_personal_aliases(s.parts[5]);
    return 0;
}

/*
 * Reads a master record of fixed size, puts the run's answers into it and stores it, either from
 * master.mai into a new glb\master.glb or in place in an existing one. Both ways go through
 * apply_master_answers and then hold_master, which comes before the write, so st and the mail
 * library have the changed record even when the write fails. print_summary takes the record from
 * db::read_master and makes that one the held record.
 */
#include "update/master.h"

#include <cstring>

#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/state.h"
#include "mailfile/mail.h"

namespace upd {

void upper_case_name(std::string& name) {
    name = plat::to_upper(name);
}

void apply_master_answers(RunState& st, uint8_t* rec, bool with_typed_names) {
    if (with_typed_names) {
        upper_case_name(st.network_name);
        upper_case_name(st.postoffice_name);
        db::set_master_network_name(rec, st.network_name);
        db::set_master_po_name(rec, st.postoffice_name);
    }
    db::clear_master_reserved(rec);
    db::set_master_network_type(rec, st.network_type_letter);
}

void hold_master(RunState& st, const uint8_t* rec) {
    std::memcpy(st.master, rec, MASTER_REC_SIZE);
    st.master_loaded = true;
    mail::mail_set_master(st.master);
}

bool write_master_from_v1(RunState& st) {
    db::OpenFile in(db::open_record_file(db::UPDATE_OPTIONS, "master.mai", db::Mode::Read));
    if (!in.is_open()) {
        plat::write_out("\r\nError! Unable to update");
        return false;
    }
    // The input is opened first, so a master.mai that cannot be opened ends the step before
    // glb\master.glb is touched.
    db::OpenFile out(db::create_record_file("glb\\master.glb"));
    if (!out.is_open()) {
        plat::write_out("\r\nUnable to create MASTER.GLB");
        return false;
    }
    uint8_t rec[MASTER_REC_SIZE] = {};
    const long size = static_cast<long>(MASTER_REC_SIZE);
    bool result = false;
    // A short or failed read leaves result false and the held record of st as it was.
    if (plat::read_file(in.handle, rec, size) == size) {
        // Only a single-postoffice database lacks names of its own.
        apply_master_answers(st, rec, st.kind == DbKind::SinglePostoffice);
        hold_master(st, rec);
        result = plat::write_file(out.handle, rec, size) == size;
    }
    // Closed by hand to see the outcome: a record written in full still counts as failed when the
    // close fails.
    if (!out.close()) result = false;
    return result;
}

bool update_master_v2(RunState& st) {
    db::OpenFile file(db::open_record_file(db::UPDATE_OPTIONS, "glb\\master.glb", db::Mode::ReadWrite));
    if (!file.is_open()) return false;
    uint8_t rec[MASTER_REC_SIZE] = {};
    bool result = false;
    const long size = static_cast<long>(MASTER_REC_SIZE);
    if (plat::read_file(file.handle, rec, size) == size) {
        apply_master_answers(st, rec, false);
        hold_master(st, rec);
        // The read left the position behind the record, so it goes back by one record size;
        // without that the write would append a second record instead of replacing the first.
        if (plat::seek_file(file.handle, -size, plat::SEEK_FROM_CURRENT) >= 0) {
            result = plat::write_file(file.handle, rec, size) == size;
        }
    }
    if (!file.close()) result = false;
    return result;
}

bool print_summary(RunState& st, std::string_view exe_path, std::string_view data_dir) {
    uint8_t rec[MASTER_REC_SIZE] = {};
    if (!db::read_master(db::UPDATE_OPTIONS, "", rec)) return false;
    hold_master(st, rec);

    std::string text = "\r\n\r\n\r\nAll executables are in:        ";
    text += exe_path;
    plat::write_out(text);
    text = "\r\nAll data files are in:         ";
    text += data_dir;
    plat::write_out(text);
    if (db::master_hop_count(rec) != MASTER_HOP_NO_NAMES) {
        plat::write_out("\r\nLocal postoffice name is:      " + db::master_po_name(rec));
        plat::write_out("\r\nLocal network name is:         " + db::master_network_name(rec));
    }
    const uint8_t network_type = db::master_network_type(rec);
    // Any other type prints no network line, and the summary still counts as printed.
    if (network_type == db::NETWORK_TYPE_IBM) {
        plat::write_out("\r\nNetwork Type:                  IBM Compatible");
    } else if (network_type == db::NETWORK_TYPE_NOVELL) {
        plat::write_out("\r\nNetwork Type:                  Novell");
    }
    return true;
}

}  // namespace upd

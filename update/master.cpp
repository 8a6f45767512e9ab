#include "update/master.h"

#include <cstring>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "update/state.h"
#include "mailfile/mail.h"

namespace upd {

void upper_case_name(std::string& name) {
    name = plat::to_upper(name);
}

namespace {

// The name and its zero byte; what stood behind the zero in the field stays.
void put_name(uint8_t* field, const std::string& name) {
    size_t n = name.size() < MASTER_NAME_WIDTH - 1 ? name.size() : MASTER_NAME_WIDTH - 1;
    std::memcpy(field, name.data(), n);
    field[n] = 0;
}

std::string field_text(const uint8_t* rec, size_t offset) {
    return db::get_text(rec + offset, MASTER_NAME_WIDTH);
}

}  // namespace

void apply_master_answers(uint8_t* rec, bool with_typed_names) {
    RunState& st = run_state();
    if (with_typed_names) {
        upper_case_name(st.network_name);
        upper_case_name(st.postoffice_name);
        put_name(rec + MASTER_NETWORK_NAME, st.network_name);
        put_name(rec + MASTER_PO_NAME, st.postoffice_name);
    }
    std::memset(rec + MASTER_RESERVED, 0, MASTER_RESERVED_WIDTH);
    char letter = st.network_type_letter;
    rec[MASTER_NETWORK_TYPE] = (letter == 'i' || letter == 'I') ? 1 : 2;
}

void hold_master(const uint8_t* rec) {
    RunState& st = run_state();
    std::memcpy(st.master, rec, MASTER_REC_SIZE);
    st.master_loaded = true;
    mail::mail_set_master(st.master);
}

int write_master_from_v1() {
    int in = db::open_record_file(db::UPDATE_OPTIONS, "master.mai", db::Mode::Read);
    if (in <= 0) {
        plat::write_out("\r\nError! Unable to update");
        return 0;
    }
    int out = db::create_record_file("glb\\master.glb");
    if (out <= 0) {
        plat::write_out("\r\nUnable to create MASTER.GLB");
        db::close_record_file(in);
        return 0;
    }
    uint8_t rec[MASTER_REC_SIZE] = {};
    int result = 0;
    if (plat::read_file(in, rec, MASTER_REC_SIZE) == static_cast<long>(MASTER_REC_SIZE)) {
        // Only a single-postoffice database lacks names of its own.
        apply_master_answers(rec, run_state().kind == DbKind::SinglePostoffice);
        hold_master(rec);
        result = plat::write_file(out, rec, MASTER_REC_SIZE) == static_cast<long>(MASTER_REC_SIZE);
    }
    if (!db::close_record_file(out)) result = 0;
    db::close_record_file(in);
    return result;
}

int update_master_v2() {
    int h = db::open_record_file(db::UPDATE_OPTIONS, "glb\\master.glb", db::Mode::ReadWrite);
    if (h <= 0) return 0;
    uint8_t rec[MASTER_REC_SIZE] = {};
    int result = 0;
    const long size = static_cast<long>(MASTER_REC_SIZE);
    if (plat::read_file(h, rec, size) == size) {
        apply_master_answers(rec, false);
        hold_master(rec);
        if (plat::seek_file(h, -size, plat::SEEK_FROM_CURRENT) >= 0) {
            result = plat::write_file(h, rec, size) == size;
        }
    }
    if (!db::close_record_file(h)) result = 0;
    return result;
}

int print_summary(std::string_view exe_path, std::string_view data_dir) {
    uint8_t rec[MASTER_REC_SIZE] = {};
    if (!db::read_master(db::UPDATE_OPTIONS, "", rec)) return 0;
    hold_master(rec);

    std::string text = "\r\n\r\n\r\nAll executables are in:        ";
    text += exe_path;
    plat::write_out(text);
    text = "\r\nAll data files are in:         ";
    text += data_dir;
    plat::write_out(text);
    if (db::get16(rec + MASTER_HOP_COUNT) != MASTER_HOP_NO_NAMES) {
        plat::write_out("\r\nLocal postoffice name is:      " + field_text(rec, MASTER_PO_NAME));
        plat::write_out("\r\nLocal network name is:         " + field_text(rec, MASTER_NETWORK_NAME));
    }
    if (rec[MASTER_NETWORK_TYPE] == 1) {
        plat::write_out("\r\nNetwork Type:                  IBM Compatible");
    } else if (rec[MASTER_NETWORK_TYPE] == 2) {
        plat::write_out("\r\nNetwork Type:                  Novell");
    }
    return 1;
}

}  // namespace upd

// The control files of a postoffice and the identifier counters.
#include "dblib/control.h"

#include <cstring>

#include "dblib/bytes.h"
#include "dblib/dbfile.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace db {

bool draw_object_id(const Options& options, std::string_view dir, int counter, std::string& id_text) {
    // Held from the read to the write so that no other station can draw the
    // same number in between; a refused open draws nothing.
    OpenFile file(open_db_file(options, dir, "CONTROL", ".GLB", Mode::ReadWrite));
    if (!file.is_open()) return false;
    const int handle = file.handle;
    uint8_t rec[CONTROL_REC_SIZE] = {};
    bool ok = plat::read_file(handle, rec, CONTROL_REC_SIZE) == static_cast<long>(CONTROL_REC_SIZE);
    uint32_t value = 0;
    if (ok) {
        const size_t field = counter == COUNTER_OBJECT ? CONTROL_OBJECT : CONTROL_MAIL;
        value = get32(rec + field);
        put32(rec + field, value + 1);  // wraps from 0xFFFFFFFF to 0
        ok = plat::seek_file(handle, 0, plat::SEEK_FROM_START) == 0 &&
             plat::write_file(handle, rec, CONTROL_REC_SIZE) == static_cast<long>(CONTROL_REC_SIZE);
    }
    file.close();
    if (ok) id_text = format_object_id(value);
    return ok;
}

namespace {

// Creates the file afresh and writes the whole contents; true only when every
// byte was written. The file is closed in every case.
bool write_whole_file(std::string_view path, const uint8_t* bytes, size_t size) {
    OpenFile file(create_record_file(path));
    if (!file.is_open()) return false;
    return plat::write_file(file.handle, bytes, static_cast<long>(size)) == static_cast<long>(size);
}

// A program that runs on a database that may hold these files already (update)
// leaves such a file as it is and counts it as made.
bool kept(const Options& options, std::string_view path) {
    return options.keep_existing && file_exists(path);
}

}  // namespace

std::string master_network_name(const uint8_t* master_rec) {
    return get_text(master_rec + MASTER_NETWORK_NAME, MASTER_NAME_WIDTH);
}

std::string master_po_name(const uint8_t* master_rec) {
    return get_text(master_rec + MASTER_PO_NAME, MASTER_NAME_WIDTH);
}

void set_master_network_name(uint8_t* master_rec, std::string_view name) {
    put_text(master_rec + MASTER_NETWORK_NAME, MASTER_NAME_WIDTH, name);
}

void set_master_po_name(uint8_t* master_rec, std::string_view name) {
    put_text(master_rec + MASTER_PO_NAME, MASTER_NAME_WIDTH, name);
}

uint16_t master_hop_count(const uint8_t* master_rec) { return get16(master_rec + MASTER_HOP_COUNT); }

uint8_t master_network_type(const uint8_t* master_rec) { return master_rec[MASTER_NETWORK_TYPE]; }

void set_master_network_type(uint8_t* master_rec, char network_type_letter) {
    master_rec[MASTER_NETWORK_TYPE] =
        network_type_letter == 'i' || network_type_letter == 'I' ? NETWORK_TYPE_IBM : NETWORK_TYPE_NOVELL;
}

void clear_master_reserved(uint8_t* master_rec) {
    std::memset(master_rec + MASTER_RESERVED, 0, MASTER_RESERVED_WIDTH);
}

bool gen_control(std::string_view path) {
    const uint8_t rec[CONTROL_REC_SIZE] = {};
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_global(const Options& options, std::string_view path) {
    if (kept(options, path)) return true;
    uint8_t rec[GLOBAL_REC_SIZE] = {};
    // The readers of GLOBAL.GLB expect the password here in plain text.
    put_text(rec + GLOBAL_PASSWORD, GLOBAL_PASSWORD_WIDTH, plat::settings().admin_pw);
    put_fields(rec, GLOBAL_NEW_SETTINGS);
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_modem(const Options& options, std::string_view path) {
    if (kept(options, path)) return true;
    uint8_t rec[MODEM_REC_SIZE] = {};
    put_fields(rec, MODEM_NEW_SETTINGS);
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_group_glb(std::string_view path) {
    const uint8_t rec[SHORT_FILE_SIZE] = {};
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_netpo(const Options& options, std::string_view path) {
    if (kept(options, path)) return true;
    const uint8_t rec[SHORT_FILE_SIZE] = {};
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_tid(const Options& options, std::string_view path) {
    if (kept(options, path)) return true;
    uint8_t rec[SHORT_FILE_SIZE] = {};
    put32(rec, TID_FIRST_LAST);
    return write_whole_file(path, rec, sizeof rec);
}

bool gen_master(std::string_view path, char network_type_letter, std::string& network_name,
                std::string& postoffice_name) {
    uint8_t rec[MASTER_REC_SIZE] = {};

    static constexpr uint8_t END_MARK[4] = {0x0D, 0x0A, 0x1A, 0x00};
    const size_t banner_length = std::strlen(MASTER_BANNER_TEXT);
    static_assert(sizeof END_MARK <= MASTER_BANNER_WIDTH);
    std::memcpy(rec + MASTER_BANNER, MASTER_BANNER_TEXT, banner_length);
    std::memcpy(rec + MASTER_BANNER + banner_length, END_MARK, sizeof END_MARK);

    network_name = plat::to_upper(network_name);
    postoffice_name = plat::to_upper(postoffice_name);
    set_master_network_name(rec, network_name);
    set_master_po_name(rec, postoffice_name);
    // A name that does not fit its field would be stored cut short and the
    // postoffice known under a name nobody gave it.
    if (network_name.size() >= MASTER_NAME_WIDTH || postoffice_name.size() >= MASTER_NAME_WIDTH) {
        return false;
    }

    put_text(rec + MASTER_PASSWORD, MASTER_PASSWORD_LENGTH + 1, plat::settings().admin_pw);
    Scrambler(scramble_key()).scramble(rec + MASTER_PASSWORD, rec + MASTER_PASSWORD, MASTER_PASSWORD_LENGTH);

    put16(rec + MASTER_HOP_COUNT, MASTER_NEW_HOP_COUNT);
    std::memcpy(rec + MASTER_END_MARK, END_MARK, sizeof END_MARK);
    set_master_network_type(rec, network_type_letter);

    OpenFile file(create_record_file(path));
    if (!file.is_open()) {
        const std::string shown(path);
        plat::write_out(format_text("\n%s specifies an existing read-only file", shown.c_str()));
        return false;
    }
    return plat::write_file(file.handle, rec, sizeof rec) == static_cast<long>(sizeof rec);
}

std::string master_password(const uint8_t* master_rec) {
    uint8_t plain[MASTER_PASSWORD_LENGTH];
    Unscrambler(scramble_key()).unscramble(master_rec + MASTER_PASSWORD, plain, MASTER_PASSWORD_LENGTH);
    return get_text(plain, MASTER_PASSWORD_LENGTH);
}

bool read_master(const Options& options, std::string_view dir, uint8_t* rec) {
    return read_master_file(options, build_db_path(dir, "MASTER", ".GLB"), rec);
}

bool read_master_file(const Options& options, std::string_view path, uint8_t* rec) {
    OpenFile file(open_record_file(options, path, Mode::Read));
    if (!file.is_open()) return false;
    return plat::read_file(file.handle, rec, MASTER_REC_SIZE) == static_cast<long>(MASTER_REC_SIZE);
}

}  // namespace db

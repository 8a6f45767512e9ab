// The accounts, control, network and server files of a version 1.0 database
// and the three path steps that the driver runs.
//
// Every version 1.0 file is deleted only once what it holds stands in the
// version 2.0 tree; one that is not stays in the data directory. When it was
// not converted because one of the run's own calls failed, the conversion is
// left unfinished and the next run converts it; otherwise the driver's
// clearing of the data directory moves it into the run's holding
// directory. Every step counts an existing version 2.0 file as done, so that a
// run that stopped can be repeated; a file that an interrupted run left
// shorter than its builder writes it is made again.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dblib/accounts.h"
#include "dblib/alias.h"
#include "dblib/bytes.h"
#include "dblib/control.h"
#include "dblib/dbfile.h"
#include "dblib/mailbag.h"
#include "dblib/network.h"
#include "mailfile/mail.h"
#include "update/convert.h"
#include "update/convert_internal.h"
#include "update/journal.h"
#include "update/master.h"
#include "update/state.h"
#include "update/v1copy.h"

namespace upd {

namespace {

const char* const ACCESS_MAI = "ACCESS.MAI";
const char* const ACCESS2_MAI = "ACCESS2.MAI";
const char* const ACCESS3_MAI = "ACCESS3.MAI";
const char* const CONTROL_MAI = "CONTROL.MAI";
const char* const MODEM_MAI = "MODEM.MAI";
const char* const NETWORK_MAI = "NETWORK.MAI";
const char* const SERVER_MAI = "SERVER.MAI";
const char* const GROUP_MAI = "GROUP.MAI";
const char* const GROUP_GRP = "GROUP.GRP";
const char* const MASTER_MAI = "MASTER.MAI";

void generated(const char* file, int line_breaks) {
    std::string text;
    for (int i = 0; i < line_breaks; ++i) text += "\r\n";
    text += "  >>";
    text += file;
    text += " generated";
    plat::write_out(text);
}

// A version 1.0 file whose records were all converted is deleted only when
// its length is a whole number of records: a trailing piece was not carried
// over, so the file is kept.
void delete_if_whole(Journal& journal, const char* path, long record_size) {
    long size = file_size(path);
    if (size >= 0 && size % record_size == 0) retire(journal, path);
}

// The builders count an existing file as done. Each file is built under a
// temporary name and renamed into place, so that one under its real name is
// whole; one that a run of an earlier version left shorter than its whole
// contents is made again.
bool build_whole(const char* name, long whole_size, bool (*gen)(const db::Options& options, std::string_view path)) {
    std::string path = glb(name);
    drop_short_file(path, whole_size);
    if (db::file_exists(path)) return true;
    std::string temp = temp_name_of(path);
    if (db::file_exists(temp)) plat::delete_file(temp);  // left by a stopped run
    if (gen(db::UPDATE_OPTIONS, temp) && plat::rename_file(temp, path)) return true;
    plat::delete_file(temp);
    return false;
}

bool build_tid() { return build_whole("TID", static_cast<long>(db::SHORT_FILE_SIZE), db::gen_tid); }
bool build_netpo() { return build_whole("NETPO", static_cast<long>(db::SHORT_FILE_SIZE), db::gen_netpo); }
bool build_modem() { return build_whole("MODEM", static_cast<long>(db::MODEM_REC_SIZE), db::gen_modem); }
bool build_global() { return build_whole("GLOBAL", static_cast<long>(db::GLOBAL_REC_SIZE), db::gen_global); }

bool build_mailbag(const char* base_name) {
    drop_broken_mailbag(base_name);
    return db::gen_mailbag(db::UPDATE_OPTIONS, "", base_name);
}

// A destination that a killed run left shorter than its source makes it is
// made again instead of being counted as done. Its source is still there: a
// version 1.0 file goes only once its successor is whole, and the derived
// account files come from GLB\ACCESS.GLB. Records of from_size bytes become
// records of to_size bytes (0 for a copy).
void drop_partial(const std::string& dest, const std::string& source, long from_size = 0, long to_size = 0) {
    long size = file_size(source);
    if (size < 0) return;
    drop_short_file(dest, from_size > 0 ? size / from_size * to_size : size);
}

bool records_from_v1(const std::string& dest, const char* source, size_t record_size, db::V1Mask mask) {
    drop_partial(dest, source);
    return convert_records(dest, source, record_size, mask);
}

bool copy_from_v1(const std::string& dest, const std::string& source) {
    drop_partial(dest, source);
    return copy_unchanged(dest, source);
}

bool is_blank(const uint8_t* field, size_t width) {
    for (size_t i = 0; i < width && field[i] != 0; ++i) {
        if (field[i] != ' ') return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ACCESS2.GLB and ACCESS3.GLB

bool convert_access2(db::V1Mask mask) { return convert_access2(glb("ACCESS2"), mask); }

bool convert_access2(const std::string& dest, db::V1Mask mask) {
    drop_partial(dest, ACCESS2_MAI, static_cast<long>(ACCESS2_V1_SIZE), static_cast<long>(db::ACCESS2_REC_SIZE));
    if (db::file_exists(dest)) return true;
    // A trailing piece is not a record; the file then stays for the holding
    // directory (it is deleted only when whole).
    bool trailing_piece = false;
    const RecordTransform widen = {ACCESS2_MAI, SourceRecords::Masked, ACCESS2_V1_SIZE,
                                   dest, db::ACCESS2_REC_SIZE, true, mask};
    return transform_records(widen, [](const uint8_t* old_rec, uint8_t* rec) {
        db::put16(rec + db::ACCESS2_IN_USE, db::get16(old_rec + ACCESS2_V1_IN_USE));
        db::put_text(rec + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH,
                     db::get_text(old_rec + ACCESS2_V1_MAILBOX, db::ACCESS2_MAILBOX_WIDTH));
        db::put_text(rec + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH,
                     db::get_text(old_rec + ACCESS2_V1_MAILBAG, db::ACCESS2_MAILBAG_WIDTH));
        db::put_text(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH,
                     db::get_text(old_rec + ACCESS2_V1_FULL_NAME, ACCESS2_V1_FULL_NAME_WIDTH));
        db::put16(rec + db::ACCESS2_PRIVILEGES, db::get16(old_rec + ACCESS2_V1_PRIVILEGES));
        db::put32(rec + db::ACCESS2_ALIAS_TID, db::get32(old_rec + ACCESS2_V1_VALUE));
        return true;
    }, trailing_piece);
}

bool fill_blank_full_names() { return fill_blank_full_names(glb("ACCESS2")); }

bool fill_blank_full_names(const std::string& path) {
    return rewrite_scrambled_records(path, db::ACCESS2_REC_SIZE, [](long, uint8_t* rec) {
        if (!is_blank(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH)) return false;
        std::memset(rec + db::ACCESS2_FULL_NAME, 0, db::ACCESS2_FULL_NAME_WIDTH);
        db::put_text(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH,
                     db::get_text(rec + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH));
        return true;
    });
}

namespace {

// Builds one record of the derived file from an account record; false when
// it cannot be built.
using DeriveRecord = bool (*)(const uint8_t* account, uint8_t* rec);

bool derive_access2_rec(const uint8_t* account, uint8_t* rec) {
    std::string mailbox = db::get_text(account + db::ACCESS_MAILBOX, db::ACCESS_MAILBOX_WIDTH);
    db::put16(rec + db::ACCESS2_IN_USE, db::get16(account + db::ACCESS_IN_USE));
    db::put_text(rec + db::ACCESS2_MAILBOX, db::ACCESS2_MAILBOX_WIDTH, mailbox);
    db::put_text(rec + db::ACCESS2_MAILBAG, db::ACCESS2_MAILBAG_WIDTH,
                 db::get_text(account + db::ACCESS_MAILBAG, db::ACCESS_MAILBAG_WIDTH));
    db::put_text(rec + db::ACCESS2_FULL_NAME, db::ACCESS2_FULL_NAME_WIDTH, mailbox);
    db::put16(rec + db::ACCESS2_PRIVILEGES, db::get16(account + db::ACCESS_PRIVILEGES));
    return true;
}

bool derive_access3_rec(const uint8_t* account, uint8_t* rec) {
    std::string mailbox = db::get_text(account + db::ACCESS_MAILBOX, db::ACCESS_MAILBOX_WIDTH);
    if (!db::build_access3_rec(rec, mailbox, plat::settings().admin_pw)) return false;
    db::put16(rec + db::ACCESS3_IN_USE, db::get16(account + db::ACCESS_IN_USE));
    return true;
}

bool derive_from_access(const char* name, size_t rec_size, DeriveRecord build) {
    std::string dest = glb(name);
    const std::string source = glb("ACCESS");
    drop_partial(dest, source, static_cast<long>(db::ACCESS_REC_SIZE), static_cast<long>(rec_size));
    // A derived file stands only beside the accounts it comes from.
    if (db::file_exists(dest)) {
        return db::OpenFile(db::open_record_file(db::UPDATE_OPTIONS, source, db::Mode::Read)).is_open();
    }
    const RecordTransform derive = {source, SourceRecords::Scrambled, db::ACCESS_REC_SIZE, dest, rec_size, false,
                                    db::V1Mask{}};
    bool trailing_piece = false;
    return transform_records(derive, build, trailing_piece);
}

}  // namespace

bool derive_access2() { return derive_from_access("ACCESS2", db::ACCESS2_REC_SIZE, derive_access2_rec); }
bool derive_access3() { return derive_from_access("ACCESS3", db::ACCESS3_REC_SIZE, derive_access3_rec); }

// ---------------------------------------------------------------------------
// XTN and USR files

FilesDone transfer_xtn_files(Journal& journal) {
    mail::id_file_list files = mail::list_id_files("*.xtn");
    if (files.empty()) return FilesDone::NoFiles;
    for (const mail::id_file_node& node : files) {
        std::string id = db::format_object_id(node.id);
        std::string name = id + ".XTN";
        plat::write_out(format_text("\r\n  Transferring %s", name.c_str()));
        if (!copy_from_v1(db::build_db_path("", id, ".XTN"), name)) return FilesDone::Failed;
        retire(journal, name);
    }
    return FilesDone::Converted;
}

namespace {

// True when converted (trailing_piece tells whether a piece shorter than a
// record was left over); false when failed (the partial destination is
// deleted).
bool convert_usr_file(const std::string& source, const std::string& dest, db::V1Mask mask, bool& trailing_piece) {
    const RecordTransform widen = {source, SourceRecords::Masked, USR_V1_SIZE, dest, db::USR_REC_SIZE, true, mask};
    return transform_records(widen, [](const uint8_t* old_rec, uint8_t* rec) {
        db::put16(rec + db::USR_FIRST_WORD, 0);
        db::put_text(rec + db::USR_NAME, db::USR_NAME_WIDTH, db::get_text(old_rec + USR_V1_NAME, USR_V1_NAME_WIDTH));
        db::put_text(rec + db::USR_DESCRIPTION, db::USR_DESCRIPTION_WIDTH,
                     db::get_text(old_rec + USR_V1_DESCRIPTION, USR_V1_DESCRIPTION_WIDTH));
        db::put_fields(rec, db::USR_NEW_SETTINGS);
        return true;
    }, trailing_piece);
}

}  // namespace

FilesDone transfer_usr_files(Journal& journal, db::V1Mask mask) {
    mail::id_file_list files = mail::list_id_files("*.usr");
    if (files.empty()) return FilesDone::NoFiles;
    int converted = 0;
    for (const mail::id_file_node& node : files) {
        std::string id = db::format_object_id(node.id);
        std::string name = id + ".USR";
        plat::write_out(format_text("\r\n  Transferring %s", name.c_str()));
        bool trailing_piece = false;
        CallWatch watch;
        bool done = convert_usr_file(name, db::build_db_path("", id, ".USR"), mask, trailing_piece);
        // A file not converted whole because a call failed is converted again
        // by the next run.
        if ((!done || trailing_piece) && watch.call_failed()) leave_unfinished(journal);
        if (!done) continue;
        ++converted;
        if (!trailing_piece) retire(journal, name);
    }
    return converted > 0 ? FilesDone::Converted : FilesDone::Failed;
}

// ---------------------------------------------------------------------------
// The master record for the mail conversion

bool load_master_for_mail(RunState& st, Conversion& conversion, bool single_postoffice) {
    uint8_t rec[MASTER_REC_SIZE] = {};
    if (!db::read_master_file(db::UPDATE_OPTIONS, MASTER_MAI, rec)) {
        plat::write_out("\r\nError! Unable to update");
        return false;
    }
    apply_master_answers(st, rec, single_postoffice);
    hold_master(st, rec);
    conversion.letters = mail::context_from_master(rec, conversion.v1_mask);
    return true;
}

// ---------------------------------------------------------------------------
// The path steps, as tables of named steps run in order
//
// Each step is numbered (its place in the conversion) and the journal says
// which step was begun last and which completed. A step that a repeated run
// meets again either finds its work whole (every file it publishes exists
// only complete) or is told by step_begun_before() that a stopped run was in
// it, and finishes or takes back what that run left.

namespace {

struct Step {
    int number;
    const char* name;
    bool (*run)(RunContext& run);  // false when the step failed
};

// Marks the step begun in the journal, runs it, syncs what it published,
// deletes the version 1.0 files it retired, and once it succeeded marks it
// done (written with the next step's begin). A journal that cannot be written
// stops the conversion: a repeated run could not tell where this one was.
bool run_step(const Step& step, RunContext& run) {
    Journal& j = run.journal;
    if (j.begun != step.number) {
        j.begun = step.number;
        j.reached = std::max(j.reached, step.number);
        if (!write_journal(j)) {
            plat::write_err(std::string("update: the run's journal cannot be written before the step ") +
                            step.name + "\n");
            return false;
        }
    }
    bool ok = step.run(run);
    // A batch of retired files still in the platform's hands is done first.
    wait_retired(j);
    // What the step published is made durable before the version 1.0 files
    // that fed it go (also after a failure, for the pieces that were done).
    // When the host cannot make it durable they stay, and the next run
    // retires them again.
    if (sync_step()) {
        delete_retired(j);
    } else {
        keep_retired(j);
        leave_unfinished(j);
    }
    if (!ok) return false;
    // A step with pieces left for the next run is not done.
    if (!j.unfinished.count(step.number)) j.done.insert(step.number);
    return true;
}

bool run_steps(const Step* steps, size_t count, RunContext& run) {
    for (size_t i = 0; i < count; ++i) {
        if (!run_step(steps[i], run)) return false;
    }
    return true;
}

bool step_mail(RunContext& run) { return convert_mailbags(run.journal, run.conversion.letters); }

bool step_tid(RunContext&) {
    if (!build_tid()) return false;
    generated("TID.GLB", 2);
    return true;
}

bool step_access_single(RunContext& run) {
    if (!records_from_v1(glb("ACCESS"), ACCESS_MAI, ACCESS_V1_SIZE, run.conversion.v1_mask)) return false;
    generated("ACCESS.GLB", 1);
    return true;
}

bool step_access_inter(RunContext& run) { return step_access_single(run); }

bool step_access2_single(RunContext&) {
    if (!derive_access2()) return false;
    generated("ACCESS2.GLB", 1);
    return true;
}

bool step_access2_inter(RunContext& run) {
    // Converted and filled under a temporary name, then renamed into place:
    // an ACCESS2.GLB that exists has every full name filled. A blank full
    // name left in place would become a user's alias name and keep the user
    // out of every group: the step fails, and a repeated run makes the file
    // again.
    const std::string dest = glb("ACCESS2");
    drop_partial(dest, ACCESS2_MAI, static_cast<long>(ACCESS2_V1_SIZE), static_cast<long>(db::ACCESS2_REC_SIZE));
    if (!db::file_exists(dest)) {
        const std::string temp = temp_name_of(dest);
        if (!convert_access2(temp, run.conversion.v1_mask)) return false;
        if (!fill_blank_full_names(temp) || !plat::rename_file(temp, dest)) {
            plat::delete_file(temp);
            return false;
        }
    }
    generated("ACCESS2.GLB", 1);
    return true;
}

bool step_aliases(RunContext& run) { return create_alias_files(run.journal, run.conversion); }

// An inter-network database's ACCESS.MAI goes once every user has an alias
// (a single postoffice's goes with the groups).
bool step_aliases_inter(RunContext& run) {
    if (!step_aliases(run)) return false;
    if (!run.conversion.user_alias_missing) retire(run.journal, ACCESS_MAI);
    return true;
}

bool step_access3_single(RunContext&) {
    if (!derive_access3()) return false;
    generated("ACCESS3.GLB", 1);
    return true;
}

bool step_access3_inter(RunContext& run) {
    if (!records_from_v1(glb("ACCESS3"), ACCESS3_MAI, ACCESS3_V1_SIZE, run.conversion.v1_mask)) return false;
    generated("ACCESS3.GLB", 1);
    retire(run.journal, ACCESS3_MAI);
    return true;
}

bool step_control(RunContext& run) {
    if (!copy_from_v1(glb("CONTROL"), CONTROL_MAI)) return false;
    generated("CONTROL.GLB", 1);
    retire(run.journal, CONTROL_MAI);
    return true;
}

bool step_modem_single(RunContext&) {
    if (!build_modem()) return false;
    generated("MODEM.GLB", 1);
    return true;
}

bool step_modem_inter(RunContext& run) {
    if (!copy_from_v1(glb("MODEM"), MODEM_MAI)) return false;
    generated("MODEM.GLB", 1);
    retire(run.journal, MODEM_MAI);
    return true;
}

bool step_netpo(RunContext&) {
    if (!build_netpo()) return false;
    generated("NETPO.GLB", 1);
    return true;
}

constexpr int SUPPORT_STEP = 9;

// The files of a support entry that was not made whole (NETWORK.GLB, written
// last, is not among them).
void take_back_support_entry(const Journal& j) {
    for (const char* ext : {".MBG", ".KEY", ".USR"}) {
        std::string path = db::build_db_path("", j.support_mailbag, ext);
        if (db::file_exists(path)) plat::delete_file(path);
    }
    std::string xtn = db::build_db_path("", j.support_xtn, ".XTN");
    if (db::file_exists(xtn)) plat::delete_file(xtn);
}

// The identifiers of the support entry are drawn once and kept in the
// journal before any of its files is made: a repeated run takes back what a
// stopped one made of the entry and makes it again under the same
// identifiers, instead of leaving a second entry's files behind.
bool make_support_entry(Journal& j) {
    if (file_size(glb("NETWORK")) >= static_cast<long>(db::NETWORK_REC_SIZE)) return true;
    if (j.support_mailbag.empty()) {
        if (db::support_dial_script(db::UPDATE_OPTIONS).size() >= db::XTN_DIAL_SCRIPT_WIDTH) return false;
        std::string mailbag_id, xtn_id;
        if (!db::draw_object_id(db::UPDATE_OPTIONS, "", db::COUNTER_OBJECT, mailbag_id) ||
            !db::draw_object_id(db::UPDATE_OPTIONS, "", db::COUNTER_OBJECT, xtn_id)) {
            return false;
        }
        j.support_mailbag = mailbag_id;
        j.support_xtn = xtn_id;
        // The counter they were drawn from is durable before the journal
        // names them: after a power cut a repeat must not draw them again.
        sync_step();
        if (!write_journal(j)) return false;
    } else if (step_begun_before(j, SUPPORT_STEP)) {
        take_back_support_entry(j);
    }
    if (db::gen_support_entry(db::UPDATE_OPTIONS, "", j.support_mailbag, j.support_xtn)) return true;
    // An entry that could not be made whole leaves none of its files.
    take_back_support_entry(j);
    plat::delete_file(glb("NETWORK"));
    return false;
}

bool step_support(RunContext& run) {
    // The support entry is optional: a failure does not fail the step, but it
    // is said, since the postoffice then has no support entry. One that a
    // failed call kept from being made is made by the next run.
    CallWatch watch;
    if (make_support_entry(run.journal)) {
        plat::write_out("\r\n  >>Network file generated");
    } else {
        plat::write_out("\r\nError in generating Network file");
        if (watch.call_failed()) leave_unfinished(run.journal);
    }
    return true;
}

bool step_network(RunContext&) {
    if (!copy_from_v1(glb("NETWORK"), NETWORK_MAI)) return false;
    generated("NETWORK.GLB", 1);
    // NETWORK.MAI goes with MASTER.MAI, once the conversion has completed.
    return true;
}

bool step_server(RunContext& run) {
    if (!db::file_exists(SERVER_MAI)) return true;
    if (!scramble_records(glb("SERVER"), SERVER_MAI, SERVER_REC_SIZE)) return false;
    generated("SERVER.GLB", 1);
    retire(run.journal, SERVER_MAI);
    return true;
}

bool step_xtn(RunContext& run) { return transfer_xtn_files(run.journal) != FilesDone::Failed; }

bool step_personal_aliases(RunContext& run) {
    if (step_begun_before(run.journal, PERSONAL_ALIAS_STEP)) free_unreferenced_addresses();
    return convert_personal_aliases(run.journal) != FilesDone::Failed;
}

bool step_usr(RunContext& run) { return transfer_usr_files(run.journal, run.conversion.v1_mask) != FilesDone::Failed; }

const Step SINGLE_STEPS[] = {
    {0, "mailbags and letters", step_mail},
    {1, "TID.GLB", step_tid},
    {2, "ACCESS.GLB", step_access_single},
    {3, "ACCESS2.GLB", step_access2_single},
    {4, "alias files", step_aliases},
    {5, "ACCESS3.GLB", step_access3_single},
    {6, "CONTROL.GLB", step_control},
    {7, "MODEM.GLB", step_modem_single},
    {8, "NETPO.GLB", step_netpo},
    {SUPPORT_STEP, "support entry", step_support},
};

const Step INTER_STEPS[] = {
    {0, "mailbags and letters", step_mail},
    {1, "TID.GLB", step_tid},
    {2, "ACCESS.GLB", step_access_inter},
    {3, "ACCESS2.GLB", step_access2_inter},
    {4, "alias files", step_aliases_inter},
    {5, "ACCESS3.GLB", step_access3_inter},
    {6, "CONTROL.GLB", step_control},
    {7, "MODEM.GLB", step_modem_inter},
    {8, "NETPO.GLB", step_netpo},
    {9, "NETWORK.GLB", step_network},
    {10, "SERVER.GLB", step_server},
    {11, "XTN files", step_xtn},
    {PERSONAL_ALIAS_STEP, "personal aliases", step_personal_aliases},
    {13, "USR files", step_usr},
};

// ACCESS.MAI stays while a user has no alias; ACCESS2.MAI while it holds a
// piece that is no record.
void retire_user_lists(RunContext& run) {
    if (!run.conversion.user_alias_missing) retire(run.journal, ACCESS_MAI);
    delete_if_whole(run.journal, ACCESS2_MAI, static_cast<long>(ACCESS2_V1_SIZE));
}

bool step_groups(RunContext& run) {
    // A group's members are the users whose aliases stand in ADMIN.NME: while
    // a user's alias is left for the next run, so are the groups.
    if (run.conversion.user_alias_unfinished) {
        leave_unfinished(run.journal);
        return true;
    }
    if (step_begun_before(run.journal, GROUPS_STEP)) {
        drop_unreachable_chain_tail();
        db::glb_record_relink("", "GROUP", static_cast<long>(db::group_rec::SIZE));
        drop_unreferenced_member_files();
    }
    if (!convert_groups(run.journal, run.conversion)) return false;
    if (run.conversion.groups_passed_over) {
        // A group passed over keeps GROUP.MAI and GROUP.GRP, and a repeated
        // run goes through them again with the user list of ACCESS2.MAI or
        // ACCESS.MAI: those two then stay until the conversion has completed.
        run.conversion.users_kept = true;
    } else {
        // The group files go first: a run stopped in between then finds
        // the groups done, where user list files gone before GROUP.MAI
        // would fail every repeated run.
        retire(run.journal, GROUP_MAI);
        retire(run.journal, GROUP_GRP);
        retire_user_lists(run);
    }
    return true;
}

bool step_global(RunContext&) {
    if (!build_global()) return false;
    generated("GLOBAL.GLB", 2);
    return true;
}

bool step_inqueue(RunContext&) {
    if (!build_mailbag("INQUEUE")) return false;
    generated("INQUEUE.MBG", 1);
    generated("INQUEUE.KEY", 1);
    return true;
}

// MASTER.MAI marks the database as version 1.0: while any step failed, or
// left a piece unfinished, it stays, so that a repeated run converts again
// what is missing.
bool step_master(RunContext& run) {
    if (!write_master_from_v1(run.state)) return false;
    if (run.conversion.all_done && !conversion_unfinished(run.journal)) {
        // They go after the step's sync, in this order: MASTER.MAI last.
        if (run.conversion.users_kept) retire_user_lists(run);
        retire(run.journal, NETWORK_MAI);
        retire(run.journal, MASTER_MAI);
    }
    return true;
}

const Step FINISH_STEPS[] = {
    {GROUPS_STEP, "groups", step_groups},
    {101, "GLOBAL.GLB", step_global},
    {102, "INQUEUE", step_inqueue},
    {103, "MASTER.GLB", step_master},
};

}  // namespace

std::string step_names(DbKind kind, const std::set<int>& numbers) {
    std::string names;
    for (int number : numbers) {
        const char* name = nullptr;
        for (const Step& step : FINISH_STEPS) {
            if (step.number == number) name = step.name;
        }
        if (kind == DbKind::SinglePostoffice) {
            for (const Step& step : SINGLE_STEPS) {
                if (step.number == number) name = step.name;
            }
        } else {
            for (const Step& step : INTER_STEPS) {
                if (step.number == number) name = step.name;
            }
        }
        if (!names.empty()) names += ", ";
        names += name ? name : "step " + std::to_string(number);
    }
    return names;
}

bool convert_single_postoffice(RunContext& run) {
    if (!load_master_for_mail(run.state, run.conversion, true)) return false;
    return run_steps(SINGLE_STEPS, sizeof SINGLE_STEPS / sizeof SINGLE_STEPS[0], run);
}

bool convert_inter_network(RunContext& run) {
    if (!load_master_for_mail(run.state, run.conversion, false)) return false;
    return run_steps(INTER_STEPS, sizeof INTER_STEPS / sizeof INTER_STEPS[0], run);
}

bool finish_conversion(RunContext& run) {
    // The closing steps all run, even after one failed.
    run.conversion.all_done = true;
    run.conversion.users_kept = false;
    for (const Step& step : FINISH_STEPS) {
        if (!run_step(step, run)) run.conversion.all_done = false;
    }
    return run.conversion.all_done;
}

}  // namespace upd

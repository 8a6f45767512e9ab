// The master record during an update: GLB\MASTER.GLB made from the version 1.0
// MASTER.MAI, the network type rewritten in a version 2.0 record, and the
// closing summary. The one record in memory is the run's (RunState::master);
// the mail library is told whenever it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dblib/control.h"
#include "update/state.h"

namespace upd {

// The master record as the database library lays it out; its fields are
// read and set through the library's accessors.
using db::MASTER_REC_SIZE;
// A hop count that hides the name lines of the summary.
constexpr uint16_t MASTER_HOP_NO_NAMES = 32101;

// Every a-z becomes A-Z.
void upper_case_name(std::string& name);

// What this run's answers put into a master record read from MASTER.MAI or
// GLB\MASTER.GLB: for a single-postoffice version 1.0 database the typed names
// (upper-cased in st as well), each with its zero byte, the bytes behind it
// kept; the reserved bytes as generated; the network type from the typed
// letter (1 for i or I, else 2).
void apply_master_answers(RunState& st, uint8_t* rec, bool with_typed_names);

// Makes rec the master record the run holds (st.master and master_loaded)
// and hands it to the mail library, which takes the local network and
// postoffice names and the hop count from it.
void hold_master(RunState& st, const uint8_t* rec);

// GLB\MASTER.GLB from master.mai, in the current directory, with the answers
// and kind of st. True when the whole record was written, false otherwise
// ("Error! Unable to update" when MASTER.MAI cannot be opened, "Unable to
// create MASTER.GLB" when the new file cannot be created). The record read is
// held from then on.
bool write_master_from_v1(RunState& st);

// Rewrites the network type (and the reserved bytes) of glb\master.glb in
// place. True when the record was rewritten whole.
bool update_master_v2(RunState& st);

// The closing summary from GLB\MASTER.GLB: true printed, false when the
// record could not be read (nothing printed).
bool print_summary(RunState& st, std::string_view exe_path, std::string_view data_dir);

}  // namespace upd

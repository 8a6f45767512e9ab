// The master record during an update: GLB\MASTER.GLB made from the version 1.0
// MASTER.MAI, the network type rewritten in a version 2.0 record, and the
// closing summary. The one record in memory is run_state().master; the mail
// library is told whenever it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace upd {

// The fields of the 176-byte master record that the updater reads or writes.
constexpr size_t MASTER_REC_SIZE = 176;
constexpr size_t MASTER_NETWORK_NAME = 70;  // 11 bytes, capitals, zero-ended
constexpr size_t MASTER_PO_NAME = 81;       // 11 bytes, capitals, zero-ended
constexpr size_t MASTER_NAME_WIDTH = 11;
constexpr size_t MASTER_HOP_COUNT = 115;    // word
constexpr size_t MASTER_RESERVED = 144;     // 6 bytes, zero in a generated record
constexpr size_t MASTER_RESERVED_WIDTH = 6;
constexpr size_t MASTER_NETWORK_TYPE = 150; // byte: 1 IBM compatible, 2 Novell
// A hop count that hides the name lines of the summary.
constexpr uint16_t MASTER_HOP_NO_NAMES = 32101;

// Every a-z becomes A-Z.
void upper_case_name(std::string& name);

// What this run's answers put into a master record read from MASTER.MAI or
// GLB\MASTER.GLB: for a single-postoffice version 1.0 database the typed names
// (upper-cased in run_state() as well), each with its zero byte, the bytes
// behind it kept; the reserved bytes as generated; the network type from the
// typed letter (1 for i or I, else 2).
void apply_master_answers(uint8_t* rec, bool with_typed_names);

// Makes rec the master record the run holds (run_state().master and
// master_loaded) and hands it to the mail library, which takes the local
// network and postoffice names and the hop count from it.
void hold_master(const uint8_t* rec);

// GLB\MASTER.GLB from master.mai, in the current directory. 1 when the whole
// record was written, 0 otherwise ("Error! Unable to update" when MASTER.MAI
// cannot be opened, "Unable to create MASTER.GLB" when the new file cannot be
// created). The record read is held from then on.
int write_master_from_v1();

// Rewrites the network type (and the reserved bytes) of glb\master.glb in
// place. 1 when the record was rewritten whole, else 0.
int update_master_v2();

// The closing summary from GLB\MASTER.GLB: 1 printed, 0 when the record could
// not be read (nothing printed).
int print_summary(std::string_view exe_path, std::string_view data_dir);

}  // namespace upd

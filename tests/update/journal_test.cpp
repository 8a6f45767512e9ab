// The run's journal: its text, what is not taken for one, and the clearing of
// the data directory that keeps to the holding directory it names.
#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/memfs.h"
#include "platform/platform.h"
#include "update/dirs.h"
#include "update/journal.h"

namespace {

struct JournalTest : ::testing::Test {
    ts::ScratchDir dir;
    updt::InDir here{dir.path};
    void TearDown() override { plat::fault_clear(); }
};

TEST_F(JournalTest, WrittenWholeAndReadBack) {
    upd::Journal j;
    j.has_kind = true;
    j.kind = upd::DbKind::InterNetwork;
    j.begun = 12;
    j.done = {0, 1, 11};
    j.holding = "KEPT0002";
    j.support_mailbag = "0000002a";
    j.support_xtn = "0000002b";
    j.postoffice_name = "Po_1";
    j.network_name = "NET";
    j.reached = 100;
    j.unfinished = {0, 100};
    ASSERT_TRUE(upd::write_journal(j));
    EXPECT_EQ(ts::read_text(dir / "UPDATE.JNL"),
              "KORVANI UPDATE JOURNAL 1\r\nkind inter-network\r\nbegun 12\r\nreached 100\r\ndone 0 1 11\r\n"
              "holding KEPT0002\r\nnames Po_1 NET\r\nsupport 0000002a 0000002b\r\nunfinished 0 100\r\n");
    EXPECT_EQ(ts::list_tree(dir.path), (std::vector<std::string>{"UPDATE.JNL"}));

    upd::Journal back;
    ASSERT_TRUE(upd::read_journal(back));
    EXPECT_TRUE(back.has_kind);
    EXPECT_EQ(back.kind, upd::DbKind::InterNetwork);
    EXPECT_EQ(back.begun, 12);
    EXPECT_EQ(back.done, (std::set<int>{0, 1, 11}));
    EXPECT_EQ(back.holding, "KEPT0002");
    EXPECT_EQ(back.support_mailbag, "0000002a");
    EXPECT_EQ(back.support_xtn, "0000002b");
    EXPECT_EQ(back.postoffice_name, "Po_1");
    EXPECT_EQ(back.network_name, "NET");
    EXPECT_EQ(back.reached, 100);
    EXPECT_EQ(back.unfinished, (std::set<int>{0, 100}));

    upd::remove_journal();
    EXPECT_FALSE(upd::read_journal(back));
    EXPECT_TRUE(ts::list_tree(dir.path).empty());
}

// A journal is replaced in one rename: a failed write leaves the old one.
TEST_F(JournalTest, AFailedWriteKeepsTheJournalBefore) {
    upd::Journal j;
    j.begun = 3;
    ASSERT_TRUE(upd::write_journal(j));
    for (plat::FaultOp op : {plat::FaultOp::Create, plat::FaultOp::Write, plat::FaultOp::Rename}) {
        j.begun = 4;
        plat::fault_arm(op, 1);
        EXPECT_FALSE(upd::write_journal(j));
        plat::fault_clear();
        upd::Journal back;
        ASSERT_TRUE(upd::read_journal(back));
        EXPECT_EQ(back.begun, 3);
        EXPECT_EQ(ts::list_tree(dir.path), (std::vector<std::string>{"UPDATE.JNL"}));
    }
}

TEST_F(JournalTest, WhatIsNoWholeJournalIsNotTakenForOne) {
    for (const char* text : {"", "KORVANI UPDATE JOURNAL 1", "SOMETHING ELSE\r\nbegun 3\r\n",
                             "KORVANI UPDATE JOURNAL 1\r\nbegun 3", "KORVANI UPDATE JOURNAL 1\r\nbegun x\r\n"}) {
        SCOPED_TRACE(text);
        ts::write_text(dir / "UPDATE.JNL", text);
        upd::Journal back;
        EXPECT_FALSE(upd::read_journal(back));
    }
}

// A run stopped while it moved files goes on into the holding directory
// the journal names; the journal itself stays where it is.
TEST_F(JournalTest, ClearingKeepsToTheHoldingDirectoryOfTheJournal) {
    upd::Journal j;
    j.active = true;
    j.holding = "KEPT0001";
    ASSERT_TRUE(upd::write_journal(j));
    ts::make_dirs(dir / "KEPT0001");
    ts::write_text(dir / "KEPT0001/A.MAI", "moved by the stopped run");
    ts::write_text(dir / "B.MAI", "left");
    {
        updt::CaptureOut out;
        upd::ClearResult r = upd::clear_db_root(j, "F:\\PO");
        EXPECT_EQ(out.take(), "\r\nKept 1 file from the database directory in F:\\PO\\KEPT0001");
        EXPECT_EQ(r.holding_dir, "KEPT0001");
    }
    EXPECT_EQ(ts::list_tree(dir.path),
              (std::vector<std::string>{"KEPT0001/", "KEPT0001/A.MAI", "KEPT0001/B.MAI", "UPDATE.JNL"}));

    // A first clearing chooses the directory and writes it down before it
    // makes it.
    j.holding.clear();
    ts::write_text(dir / "C.MAI", "left");
    ts::make_dirs(dir / "KEPT0002");
    updt::CaptureOut out;
    upd::ClearResult again = upd::clear_db_root(j, "F:\\PO");
    EXPECT_EQ(out.take(), "\r\nKept 1 file from the database directory in F:\\PO\\KEPT0003");
    EXPECT_EQ(again.holding_dir, "KEPT0003");
    upd::Journal back;
    ASSERT_TRUE(upd::read_journal(back));
    EXPECT_EQ(back.holding, "KEPT0003");
}

// On a file system that makes names durable before data, a file retired in a
// batch goes only once what was written before it is durable, and a file
// published over another one is durable before it takes the name: a power
// cut that keeps every name and loses the data not synced leaves the old
// file or the new one whole, never neither.
TEST(RetiredFiles, GoOnlyAfterWhatReplacedThemIsDurable) {
    plat::memfs::install();
    upd::Journal journal;
    journal.active = true;
    auto text_of = [](const std::string& path) {
        std::string bytes;
        return plat::memfs::get_host(path, bytes) ? bytes : std::string("<none>");
    };
    auto write_new = [](const std::string& name, const std::string& text) {
        int handle = plat::create_file(name);
        ASSERT_GE(handle, 0) << name;
        ASSERT_EQ(plat::write_file(handle, text.data(), static_cast<long>(text.size())), static_cast<long>(text.size()));
        ASSERT_TRUE(plat::close_file(handle));
    };
    // Three old files, each replaced by a new one and retired with half a
    // batch's bytes: the first two go after a sync, the third waits.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plat::memfs::put_host("/OLD" + std::to_string(i) + ".DAT", "old"));
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        write_new("NEW" + n + ".DAT", "new " + n);
        upd::retire_in_batch(journal, "OLD" + n + ".DAT", upd::RETIRE_BATCH_BYTES / 2);
        EXPECT_EQ(upd::is_retired(journal, "OLD" + n + ".DAT"), i != 1) << i;  // the second fills the batch
    }
    EXPECT_EQ(text_of("/OLD2.DAT"), "old");
    // A file published over one that is durable.
    ASSERT_TRUE(plat::memfs::put_host("/KEPT.DAT", "before"));
    const std::string after = "after";
    ASSERT_TRUE(upd::publish_bytes("KEPT.DAT", "KEPT.DA$", after.data(), static_cast<long>(after.size())));

    plat::memfs::cut_power(0, true);
    EXPECT_EQ(text_of("/OLD0.DAT"), "<none>");
    EXPECT_EQ(text_of("/OLD1.DAT"), "<none>");
    EXPECT_EQ(text_of("/NEW0.DAT"), "new 0");
    EXPECT_EQ(text_of("/NEW1.DAT"), "new 1");
    EXPECT_EQ(text_of("/OLD2.DAT"), "old");
    EXPECT_EQ(text_of("/KEPT.DAT"), "after");

    plat::memfs::uninstall();
}

}  // namespace

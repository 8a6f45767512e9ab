// Upgrades of version 1.0 databases answered by name: a single postoffice is
// asked for its names, an inter-network one is not, and one answers file
// serves both without shifting a later answer.
#include <gtest/gtest.h>

#include "v1fixture.h"

namespace {

using namespace v1t;

// The parts refer to each other by value: the mailbag is named after ADMIN's number 00000000, and
// its one entry repeats the number, sender and subject of the letter. A change to the letter has
// to be made in both places.
Database small_db(bool inter_network) {
    Database db;
    db.inter_network = inter_network;
    db.users = {{"ADMIN", "00000000", "Administrator", 255}, {"alice", "0000001f", "Alice", 1}};
    Letter letter{"00000061", 0, "alice", {"admin"}};
    letter.subject = "Hello";
    letter.text = {"one line"};
    db.letters = {letter};
    db.mailbags = {{"00000000", {{"00000061", "alice", "Hello", false, 1}}}};
    return db;
}

}  // namespace

TEST(AnswersFileUpgrade, BothKindsOfVersionOneDatabaseConvertFromOneFileAsFromTypedAnswers) {
    // Holds the postoffice and network lines for both kinds of database. Only the single
    // postoffice asks for them; for the inter-network one they stay unused.
    const std::string file_text =
        "continue = y\nnetwork-type = i\npostoffice = sales\nnetwork = acme_1\nexecutables = F:\\EXE\nstart = y\n"
        "disk-zovudo =\ndisk-extgate =\n";
    for (bool inter_network : {false, true}) {
        SCOPED_TRACE(inter_network ? "inter-network" : "single postoffice");
        Database db = small_db(inter_network);
        db.postoffice = "sales";
        db.network = "acme_1";
        Volume typed;
        write_database(db, typed.po());
        ts::RunResult by_position = run_update(typed, answers(db, 'i'));
        // The typed run is the yardstick for the checks below, so the test stops here if it did
        // not convert.
        ASSERT_EQ(by_position.exit_code, 10) << by_position.out << by_position.err;

        // An upgrade changes the database where it stands, so the second run needs a freshly
        // written one.
        Volume named;
        write_database(db, named.po());
        const std::string file = named.root / "answers.txt";
        ts::write_text(file, file_text);
        // Standard input is empty, so a question that the file failed to answer would find nothing
        // to read.
        ts::RunResult by_name =
            ts::run(ts::bin("update"), {"-DA", "--answers", file}, named.po(), named.env(), "", 120);
        EXPECT_EQ(by_name.exit_code, 10) << by_name.out << by_name.err;
        EXPECT_EQ(by_name.out, by_position.out);
        EXPECT_EQ(ts::read_bytes(named.at("GLB/MASTER.GLB")), ts::read_bytes(typed.at("GLB/MASTER.GLB")));
        EXPECT_EQ(ts::list_tree(named.po()), ts::list_tree(typed.po()));
    }
}

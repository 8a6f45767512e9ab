// The mail conversion's cases that the whole-database runs do not reach: the
// welcome letter told by its sender or its subject in any case, a missing
// welcome letter, an attachment or a letter that cannot be written, an entry
// that cannot be added to a letter converted already, and a converted letter
// that cannot be read. Each case is a small inter-network database run end to
// end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "v1fixture.h"

namespace v1t {
namespace {

Database base_db() {
    Database db;
    db.inter_network = true;
    db.users = {{"ADMIN", "00000000", "ADMIN", 255}, {"amy", "00000001", "amy", 1}};
    db.groups = {{"ALL", {"ADMIN", "amy"}}};
    return db;
}

// What kvcheck finds in every tree converted from the base database: its
// network file names an external postoffice file 00000030 that it does not
// have, above its object counter, and its administrator has no mailbag.
std::vector<std::string> base_findings(std::vector<std::string> mail = {}) {
    std::vector<std::string> lines = {
        "GLB\\NETWORK.GLB record 0: external postoffice file 00000030 is not below CONTROL.GLB's object counter 00000010",
        "XTN\\00000030.XTN: missing", "KEY\\00000000.KEY: missing", "MBG\\00000000.MBG: missing"};
    lines.insert(lines.end(), mail.begin(), mail.end());
    return lines;
}

Letter letter(const std::string& id, const std::string& subject) {
    Letter l{id, 1, "amy", {"ADMIN"}};
    l.subject = subject;
    l.text = {"body of " + id};
    return l;
}

// The conversion's mail lines: up to the first line of the account files.
std::string mail_lines(const std::string& out) {
    std::string lines = conversion_lines(out);
    size_t end = lines.find("\r\n\r\n  >>TID.GLB generated");
    return end == std::string::npos ? lines : lines.substr(0, end);
}

TEST(ConvertMailReview, TheUnreadableWelcomeLetterIsToldBySenderOrSubjectInAnyCase) {
    Volume v;
    Database db = base_db();
    Letter by_sender = letter("00000011", "Hi");
    by_sender.file = LetterFile::Unreadable;
    Letter by_subject = letter("00000012", "x");
    by_subject.file = LetterFile::Unreadable;
    Letter other = letter("00000013", "Broken");
    other.file = LetterFile::Unreadable;
    Letter fine = letter("00000014", "Fine");
    db.letters = {by_sender, by_subject, other, fine};
    db.mailbags = {{"00000001",
                    {{"00000011", "krv", "Hi", false, 1},
                     {"00000012", "bob", "WELCOME to MAIL system", false, 2},
                     {"00000013", "bob", "Welcome to mail", false, 3},
                     {"00000014", "amy", "Fine", false, 4}}}};
    write_database(db, v.po());

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 10) << r.out;
    ts::expect_kvcheck_finds(v.po(), v.env(), base_findings());
    EXPECT_EQ(mail_lines(r.out),
              "\r\n  Transferring 00000001.MBG"
              "\r\n  Transferring 00000011.MAI"
              "\r\n  Transferring 00000012.MAI"
              "\r\n  Transferring 00000013.MAI"
              "\r\nError! Unable to convert 00000013.MAI"
              "\r\n  Transferring 00000014.MAI"
              "\r\nMailbag: 00000001     Number of Letters: 1     Number of Attachments: 0\r\n");
    EXPECT_EQ(mailbag_entries(v, "00000001"), std::vector<Bytes>{entry_record(db.mailbags[0].entries[3])});
    // The entry of the broken letter was not carried over: the old mailbag is
    // kept with the letters that did not convert.
    EXPECT_EQ(holding_files(v), (std::vector<std::string>{"00000001.KEY", "00000001.MBG", "00000011.MAI",
                                                          "00000012.MAI", "00000013.MAI"}));
}

TEST(ConvertMailReview, AMissingWelcomeLetterIsReportedAndItsMailbagKept) {
    Volume v;
    Database db = base_db();
    Letter gone = letter("00000011", "Welcome to mail system");
    gone.file = LetterFile::Missing;
    db.letters = {gone};
    db.mailbags = {{"00000001", {{"00000011", "KRV", "Welcome to mail system", false, 1}}}};
    write_database(db, v.po());

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    ts::expect_kvcheck_finds(v.po(), v.env(), base_findings());
    EXPECT_EQ(mail_lines(r.out),
              "\r\n  Transferring 00000001.MBG"
              "\r\n  Transferring 00000011.MAI"
              "\r\nMail file 00000011.MAI does not exist"
              "\r\nMailbag: 00000001     Number of Letters: 0     Number of Attachments: 0\r\n");
    EXPECT_TRUE(mailbag_entries(v, "00000001").empty());
    EXPECT_EQ(holding_files(v), (std::vector<std::string>{"00000001.KEY", "00000001.MBG"}));
}

// A plain file where the version 2.0 subdirectory should be: the subdirectory
// step takes it for the directory, and nothing can be written below it.
void block_subdirectory(const Volume& v, const std::string& rel) {
    ts::make_dirs(v.at(rel.substr(0, rel.find('/'))));
    ts::write_text(v.at(rel), "in the way");
}

TEST(ConvertMailReview, AnAttachmentThatCannotBeWrittenStaysAndTheLetterConverts) {
    Volume v;
    Database db = base_db();
    Letter l = letter("00000011", "With files");
    l.attachments = {{"A.TXT", 0x21, Bytes(300, 0x41)}, {"B.TXT", 0x22, Bytes(20, 0x42)}};
    db.letters = {l};
    db.mailbags = {{"00000001", {{"00000011", "amy", "With files", false, 1}}}};
    write_database(db, v.po());
    block_subdirectory(v, "ATT/AT1");
    FileStamp a = stamp(v.at("00000021.MAI"));

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    // The letter keeps the record of the attachment that stayed behind.
    std::vector<std::string> findings = base_findings(
        {"MAI\\MA1\\00000011.MAI ATTACHMENTS: attachment 00000021 does not exist"});
    findings.insert(findings.begin(), "ATT\\AT1: directory missing");
    ts::expect_kvcheck_finds(v.po(), v.env(), findings);
    // Nothing is said of the attachment that failed; it is not counted.
    EXPECT_EQ(mail_lines(r.out),
              "\r\n  Transferring 00000001.MBG"
              "\r\n  Transferring 00000011.MAI"
              "\r\n  Transferring attachment 00000021.MAI"
              "\r\n  Transferring attachment 00000022.MAI"
              "\r\nMailbag: 00000001     Number of Letters: 1     Number of Attachments: 1\r\n");
    DecodedLetter got = decode_letter(letter_path(v, "00000011"));
    EXPECT_EQ(got.read_result, 0);
    EXPECT_EQ(got.copies, 1);
    ASSERT_EQ(got.attachments.size(), 2u);
    EXPECT_EQ(got.attachments[0].size, 300u);
    EXPECT_EQ(got.attachments[0].time, a.time);
    EXPECT_EQ(got.attachments[0].date, a.date);
    EXPECT_EQ(got.attachments[1].size, 20u);
    EXPECT_EQ(ts::read_bytes(attachment_path(v, 0x22)), scramble(Bytes(20, 0x42)));
    EXPECT_EQ(holding_files(v), std::vector<std::string>{"00000021.MAI"});
    EXPECT_EQ(ts::read_bytes(v.at("KEPT0001/00000021.MAI")), masked(Bytes(300, 0x41)));
}

TEST(ConvertMailReview, ALetterThatCannotBeSavedStaysWithItsMailbagAndAttachment) {
    Volume v;
    Database db = base_db();
    Letter blocked = letter("00000013", "Blocked");
    blocked.attachments = {{"C.TXT", 0x24, Bytes(10, 0x43)}};
    Letter fine = letter("00000014", "Fine");
    db.letters = {blocked, fine};
    db.mailbags = {{"00000001", {{"00000013", "amy", "Blocked", false, 1}, {"00000014", "amy", "Fine", false, 2}}}};
    write_database(db, v.po());
    block_subdirectory(v, "MAI/MA3");

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    std::vector<std::string> findings = base_findings();
    findings.insert(findings.begin(), "MAI\\MA3: directory missing");
    ts::expect_kvcheck_finds(v.po(), v.env(), findings);
    std::string lines = mail_lines(r.out);
    const std::string tail =
        "\r\nUnable to convert mail file 00000013.MAI"
        "\r\n  Transferring 00000014.MAI"
        "\r\nMailbag: 00000001     Number of Letters: 1     Number of Attachments: 1\r\n";
    ASSERT_GE(lines.size(), tail.size()) << lines;
    EXPECT_EQ(lines.substr(lines.size() - tail.size()), tail) << lines;
    EXPECT_EQ(lines.find("\r\n  Transferring 00000001.MBG\r\n  Transferring 00000013.MAI"
                         "\r\n  Transferring attachment 00000024.MAI"),
              0u)
        << lines;
    EXPECT_EQ(mailbag_entries(v, "00000001"), std::vector<Bytes>{entry_record(db.mailbags[0].entries[1])});
    // The converted attachment of the letter that nothing refers to leaves the
    // tree; the version 1.0 files stay whole.
    EXPECT_FALSE(ts::exists(attachment_path(v, 0x24)));
    EXPECT_EQ(holding_files(v),
              (std::vector<std::string>{"00000001.KEY", "00000001.MBG", "00000013.MAI", "00000024.MAI"}));
    EXPECT_EQ(ts::read_bytes(v.at("KEPT0001/00000013.MAI")), v1_letter(blocked));
    EXPECT_EQ(decode_letter(letter_path(v, "00000014")).copies, 1);
}

TEST(ConvertMailReview, AnEntryThatCannotBeAddedToAConvertedLetterIsDroppedAndNotCounted) {
    Volume v;
    Database db = base_db();
    db.letters = {letter("00000011", "Shared")};
    // The mailbags are walked from the highest identifier down: 00000002
    // converts the letter, 00000001 only adds its entry.
    db.mailbags = {{"00000001", {{"00000011", "amy", "Shared", false, 1}}},
                   {"00000002", {{"00000011", "amy", "Shared", false, 2}}}};
    db.users.push_back({"bea", "00000002", "bea", 1});
    write_database(db, v.po());
    // A new mailbag whose key another station keeps to itself.
    ts::make_dirs(v.at("MBG"));
    ts::make_dirs(v.at("KEY"));
    ts::write_bytes(v.at("MBG/00000001.MBG"), {});
    ts::write_bytes(v.at("KEY/00000001.KEY"), Bytes(560, 0));
    ::chmod(v.at("KEY/00000001.KEY").c_str(), 0444);

    ts::RunResult r = run_update(v, answers(db));
    ::chmod(v.at("KEY/00000001.KEY").c_str(), 0644);
    ASSERT_EQ(r.exit_code, 10) << r.out;
    ts::expect_kvcheck_finds(v.po(), v.env(), base_findings());
    EXPECT_EQ(mail_lines(r.out),
              "\r\n  Transferring 00000002.MBG"
              "\r\n  Transferring 00000011.MAI"
              "\r\nMailbag: 00000002     Number of Letters: 1     Number of Attachments: 0\r\n"
              "\r\n  Transferring 00000001.MBG"
              "\r\n  Transferring MAI\\MA1\\00000011.MAI"
              "\r\nUnable to convert MAI\\MA1\\00000011.MAI"
              "\r\nMailbag: 00000001     Number of Letters: 0     Number of Attachments: 0\r\n");
    EXPECT_TRUE(mailbag_entries(v, "00000001").empty());
    EXPECT_EQ(mailbag_entries(v, "00000002").size(), 1u);
    EXPECT_EQ(decode_letter(letter_path(v, "00000011")).copies, 1);
    EXPECT_EQ(holding_files(v), (std::vector<std::string>{"00000001.KEY", "00000001.MBG"}));
}

TEST(ConvertMailReview, AConvertedLetterThatCannotBeReadKeepsItsEntryUncounted) {
    Volume v;
    Database db = base_db();
    Letter gone = letter("00000011", "Earlier");
    gone.file = LetterFile::Missing;
    db.letters = {gone};
    db.mailbags = {{"00000001", {{"00000011", "amy", "Earlier", false, 1}}}};
    write_database(db, v.po());
    ts::make_dirs(v.at("MAI/MA1"));
    ts::write_text(v.at("MAI/MA1/00000011.MAI"), "no letter");

    ts::RunResult r = run_update(v, answers(db));
    ASSERT_EQ(r.exit_code, 10) << r.out;
    ts::expect_kvcheck_finds(v.po(), v.env(), base_findings({"MAI\\MA1\\00000011.MAI offset 0: does not read: no message header"}));
    EXPECT_EQ(mail_lines(r.out),
              "\r\n  Transferring 00000001.MBG"
              "\r\n  Transferring MAI\\MA1\\00000011.MAI"
              "\r\nError! Unable to convert MAI\\MA1\\00000011.MAI"
              "\r\nMailbag: 00000001     Number of Letters: 0     Number of Attachments: 0\r\n");
    // The entry stands in the new mailbag, so the old mailbag goes.
    EXPECT_EQ(mailbag_entries(v, "00000001"), std::vector<Bytes>{entry_record(db.mailbags[0].entries[0])});
    EXPECT_EQ(ts::read_text(v.at("MAI/MA1/00000011.MAI")), "no letter");
    EXPECT_EQ(holding_files(v), std::vector<std::string>{});
}

}  // namespace
}  // namespace v1t

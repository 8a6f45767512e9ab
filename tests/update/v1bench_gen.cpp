// Writes a large version 1.0 database with the fixture builder, for the
// benchmark of update (scripts/bench-update.sh); not a test.
//
//   update_bench_gen DIR [--users N] [--letters N] [--groups N]
//                        [--members N] [--attach-percent P] [--answers FILE]
//                        [--order name|reverse]
//
// Every user has a mailbag (ADMIN's stays empty); letter i lies in mailbag
// i % users and is from the next user. P percent of the letters carry an
// attachment of 1 to 64 KiB. Each group has N members taken in turn from the users (past
// the chains GROUP.GRP's 16-bit offsets reach, groups share the first ones' chains). Every
// tenth user has two personal aliases. With --answers the keys a whole run
// of update reads are written to FILE. The users stand in the account files
// in the order of their names (user00000, user00001, ...), or with --order
// reverse in the opposite order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "v1fixture.h"

namespace {

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

long number(const char* text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0) {
        std::fprintf(stderr, "not a count: %s\n", text);
        std::exit(2);
    }
    return v;
}

// A small linear congruential generator: the same database on every run.
struct Rand {
    uint32_t state = 12345;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: update_bench_gen DIR [--users N] [--letters N] [--groups N] [--members N]"
                     " [--attach-percent P] [--answers FILE] [--order name|reverse]\n");
        return 2;
    }
    std::string dir = argv[1];
    long users = 1000, letters = 100000, groups = 20, members = 5, attach_percent = 5;
    std::string answers_file;
    bool reverse = false;
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s wants a value\n", opt.c_str());
            return 2;
        }
        const char* value = argv[++i];
        if (opt == "--users") users = number(value);
        else if (opt == "--letters") letters = number(value);
        else if (opt == "--groups") groups = number(value);
        else if (opt == "--members") members = number(value);
        else if (opt == "--attach-percent") attach_percent = number(value);
        else if (opt == "--answers") answers_file = value;
        else if (opt == "--order" && (std::strcmp(value, "name") == 0 || std::strcmp(value, "reverse") == 0))
            reverse = std::strcmp(value, "reverse") == 0;
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (users < 1) users = 1;
    if (letters > 0 && (letters + users - 1) / users > 4000) {
        std::fprintf(stderr, "more than 4000 letters for one mailbag: give more users\n");
        return 2;
    }

    v1t::Database db;
    db.users.push_back({"ADMIN", "00000000", "Administrator", 255});
    for (long u = 0; u < users; ++u) {
        char name[32];
        std::snprintf(name, sizeof name, "user%05ld", reverse ? users - 1 - u : u);
        db.users.push_back({name, hex8(0x100 + static_cast<uint32_t>(u)), name, 1});
    }
    for (long u = 0; u < users; u += 10) {
        const std::string& bag = db.users[static_cast<size_t>(u + 1)].mailbag;
        db.aliases[bag] = {{"Boss", "00000040", "FARNET", "HQ", "BOSS"},
                           {"Friend", "00000041", "FARNET", "BRANCH", "PAL"}};
    }
    // GROUP.GRP is reached through 16-bit offsets: the groups past what its
    // first 64 KiB hold share the member chains of the first ones.
    const long chains = members > 0 ? std::max(1L, (65535 - 28) / (28 * members)) : 1;
    for (long g = 0; g < groups; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "GRP%05ld", g);
        v1t::Group group{name, {}};
        long own = g % chains;
        for (long m = 0; m < members; ++m) {
            group.members.push_back(db.users[static_cast<size_t>(1 + (own * members + m) % users)].mailbox);
        }
        if (g >= chains) group.shares_chain_of = static_cast<int>(own);
        db.groups.push_back(group);
    }

    Rand rand;
    const uint32_t first_letter = 0x100000, first_attachment = 0x800000;
    db.mailbags.resize(static_cast<size_t>(users) + 1);
    for (long u = 0; u < users; ++u) db.mailbags[static_cast<size_t>(u)].id = db.users[static_cast<size_t>(u + 1)].mailbag;
    db.mailbags.back().id = db.users[0].mailbag;  // ADMIN's, empty
    db.letters.reserve(static_cast<size_t>(letters));
    uint32_t attachment = first_attachment;
    for (long i = 0; i < letters; ++i) {
        long owner = i % users, sender = (i + 1) % users;
        v1t::Letter l;
        l.id = hex8(first_letter + static_cast<uint32_t>(i));
        l.from = db.users[static_cast<size_t>(sender + 1)].mailbox;
        l.to = {db.users[static_cast<size_t>(owner + 1)].mailbox};
        l.subject = "Letter " + std::to_string(i);
        l.text = {"A line of the letter's text, as most letters have.", "And a second one."};
        if ((i + 1) * attach_percent / 100 != i * attach_percent / 100) {
            size_t size = 1024 + rand.next() % (63 * 1024);
            v1t::Bytes bytes(size);
            for (size_t b = 0; b < size; ++b) bytes[b] = static_cast<uint8_t>(b * 7 + i);
            l.attachments.push_back({"FILE.DAT", attachment++, std::move(bytes)});
        }
        db.mailbags[static_cast<size_t>(owner)].entries.push_back({l.id, l.from, l.subject});
        db.letters.push_back(std::move(l));
    }
    db.next_object = 0x100 + static_cast<uint32_t>(users) + 1;
    db.next_mail = attachment;

    v1t::write_database(db, dir);
    if (!answers_file.empty()) {
        FILE* f = std::fopen(answers_file.c_str(), "wb");
        if (f == nullptr) {
            std::perror(answers_file.c_str());
            return 1;
        }
        std::string in = v1t::answers(db, 'i');
        std::fwrite(in.data(), 1, in.size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "%ld users, %ld letters, %u attachments, %ld groups in %s\n", users, letters,
                 attachment - first_attachment, groups, dir.c_str());
    return 0;
}

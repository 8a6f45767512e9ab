// The printed header block that a converted version 1 letter carries at the
// top of its text: labels and values in lines of 79 characters, closed by a
// rule.
#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "mailfile/internal.h"
#include "mailfile/mail.h"
#include "platform/platform.h"

namespace mail {

namespace {

constexpr size_t ROW_TO = 0;
constexpr size_t ROW_TIME = 1;
constexpr size_t ROW_CC = 2;
constexpr size_t ROW_FROM = 3;
constexpr size_t ROW_SUBJECT = 4;
constexpr size_t ROW_PRIORITY = 5;
constexpr size_t ROW_ATTACHMENTS = 6;
constexpr size_t ROW_RULE = 8;

constexpr size_t COLUMN_ADDRESS = 4;
constexpr size_t COLUMN_FROM = 7;
constexpr size_t COLUMN_VALUE = 11;
constexpr size_t COLUMN_ATTACHMENT = 13;
constexpr size_t COLUMN_DATE_LABEL = 63;
constexpr size_t COLUMN_DATE = 69;

constexpr char RULE[] = "______________________________________________________________________________";

using Lines = std::vector<std::string>;

// Copies the text's characters over the blanks of the line from the column
// on, never reaching the cut column. The block's own texts hold no zero byte.
void put_at(Lines& lines, size_t column, size_t row, std::string_view text) {
    if (row >= lines.size() || column >= HEADER_CUT_COLUMN) return;
    std::string& line = lines[row];
    size_t n = std::min(text.size(), HEADER_CUT_COLUMN - column);
    n = std::min(n, line.size() > column ? line.size() - column : 0);
    // As many characters over as many blanks: the line keeps its length.
    if (n > 0) std::copy_n(text.data(), n, line.begin() + static_cast<std::ptrdiff_t>(column));
}

// A text of the letter, which ends at its first zero byte, put as put_at
// puts it.
void put_letter_text(Lines& lines, size_t column, size_t row, std::string_view text) {
    put_at(lines, column, row, detail::until_zero(text));
}

// An address or sender as printed: without its kind byte.
std::string_view printed_address(std::string_view address) {
    return address.empty() ? address : address.substr(1);
}

bool insert_blank_line(Lines& lines, size_t at) {
    if (!detail::take_memory()) return false;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(HEADER_LINE_WIDTH, ' '));
    return true;
}

// Places the addresses from the first row on. Before each address the line
// after its row is looked at: when it is the label that follows (it begins
// with the stop letter) a blank line goes in front of it, so a list always
// ends at least one row above that label.
void place_addresses(Lines& lines, const std::vector<std::string>& addresses, size_t first_row,
                     char stop_letter) {
    size_t probe = first_row + 1;
    size_t row = first_row;
    for (const std::string& address : addresses) {
        if (probe < lines.size() && !lines[probe].empty() && lines[probe][0] == stop_letter) {
            if (!insert_blank_line(lines, probe)) return;
            ++probe;
        } else {
            ++probe;
            if (probe >= lines.size()) return;
        }
        put_letter_text(lines, COLUMN_ADDRESS, row, printed_address(address));
        ++row;
    }
}

int header_block(letter_rec& letter) {
    Lines lines;
    // Room for every line at once: the block's own, a blank one for each
    // attachment and address at most, and the text.
    lines.reserve(HEADER_BASE_LINES + letter.attachments.size() + letter.to.size() + letter.cc.size() +
                  letter.text.size());
    for (size_t i = 0; i < HEADER_BASE_LINES; ++i) {
        if (!detail::take_memory()) return 0;
        lines.emplace_back(HEADER_LINE_WIDTH, ' ');
    }

    put_at(lines, 0, ROW_TO, "TO:");
    put_at(lines, COLUMN_DATE_LABEL, ROW_TO, "DATE:");
    put_at(lines, COLUMN_DATE, ROW_TO, date_text(letter.date));
    put_at(lines, COLUMN_DATE_LABEL, ROW_TIME, "TIME:");
    put_at(lines, COLUMN_DATE, ROW_TIME, time_text(letter.date));
    put_at(lines, 0, ROW_CC, "CC:");
    put_at(lines, 0, ROW_FROM, "FROM:");
    if (letter.from) put_letter_text(lines, COLUMN_FROM, ROW_FROM, printed_address(*letter.from));
    put_at(lines, 0, ROW_SUBJECT, "SUBJECT:");
    if (letter.subject) put_letter_text(lines, COLUMN_VALUE, ROW_SUBJECT, *letter.subject);
    put_at(lines, 0, ROW_PRIORITY, "PRIORITY:");
    if (letter.priority) put_letter_text(lines, COLUMN_VALUE, ROW_PRIORITY, *letter.priority);
    put_at(lines, 0, ROW_ATTACHMENTS, "ATTACHMENTS:");
    put_at(lines, 0, ROW_RULE, RULE);

    size_t row = ROW_ATTACHMENTS;
    for (size_t i = 0; i < letter.attachments.size(); ++i) {
        // A blank, then the name: as one text, cut at the same column.
        put_at(lines, COLUMN_ATTACHMENT, row, " ");
        put_at(lines, COLUMN_ATTACHMENT + 1, row, detail::attachment_name_in(letter.attachments[i]));
        if (i + 1 < letter.attachments.size()) {
            if (!insert_blank_line(lines, row + 1)) break;
            ++row;
        }
    }

    place_addresses(lines, letter.cc, ROW_CC, 'F');
    place_addresses(lines, letter.to, ROW_TO, 'C');

    // The text's lines follow the block: moved, since the block takes their place.
    lines.insert(lines.end(), std::make_move_iterator(letter.text.begin()), std::make_move_iterator(letter.text.end()));
    letter.text.swap(lines);
    return 1;
}

}  // namespace

int letter_header_block(letter_rec& letter) {
    try {
        return header_block(letter);
    } catch (const std::bad_alloc&) {
        plat::write_out("\r\nError getting memory");
        return 0;
    }
}

}  // namespace mail

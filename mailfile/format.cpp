// The length encoding of mail files, the attachment record, and the context
// that the writer and the reader take the postoffice's own values from.
#include <algorithm>
#include <cstring>

#include "dblib/bytes.h"
#include "dblib/control.h"
#include "mailfile/internal.h"
#include "mailfile/mail.h"

namespace mail {

namespace {

// Bytes needed for the value without leading zero bytes (0 for the value 0).
int significant_bytes(uint32_t value) {
    int n = 0;
    while (value != 0) {
        ++n;
        value >>= 8;
    }
    return n;
}

}  // namespace

size_t mail_put_length(uint8_t* out, uint32_t value, int min_width) {
    if (min_width <= 0 && value < 0x80) {
        out[0] = static_cast<uint8_t>(value);
        return 1;
    }
    // A count above 4 is refused by every reader, so no width goes beyond it.
    int n = std::min(std::max(min_width, significant_bytes(value)), 4);
    out[0] = static_cast<uint8_t>(0x80 | n);
    for (int i = 0; i < n; ++i) out[1 + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    return static_cast<size_t>(n) + 1;
}

size_t mail_length_size(uint32_t value) {
    if (value < 0x80) return 1;
    return static_cast<size_t>(significant_bytes(value)) + 1;
}

// ---------------------------------------------------------------------------
// attachment_rec

attachment_rec attachment_make(std::string_view name, uint32_t id, uint16_t time, uint16_t date,
                               uint32_t size) {
    attachment_rec att;
    std::string_view n = detail::until_zero(name);
    att.bytes.assign(ATT_FIXED_SIZE + n.size(), 0);
    std::memcpy(att.bytes.data() + ATT_NAME, n.data(), n.size());
    db::put32(att.bytes.data() + ATT_ID, id);
    attachment_set_file_info(att, time, date, size);
    return att;
}

namespace {

// Every record holds its fixed part; a shorter one (made by hand) reads as
// zeros there rather than past its end.
uint8_t* fixed_part(attachment_rec& att) {
    if (att.bytes.size() < ATT_FIXED_SIZE) att.bytes.resize(ATT_FIXED_SIZE, 0);
    return att.bytes.data();
}

uint32_t get_field(const attachment_rec& att, size_t offset, size_t width) {
    uint8_t field[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < width && offset + i < att.bytes.size(); ++i) field[i] = att.bytes[offset + i];
    return width == 2 ? db::get16(field) : db::get32(field);
}

}  // namespace

std::string_view detail::attachment_name_in(const attachment_rec& att) {
    if (att.bytes.size() <= ATT_NAME) return {};
    std::string_view rest(reinterpret_cast<const char*>(att.bytes.data()) + ATT_NAME,
                          att.bytes.size() - ATT_NAME);
    return detail::until_zero(rest);
}

std::string attachment_name(const attachment_rec& att) { return std::string(detail::attachment_name_in(att)); }

uint32_t attachment_id(const attachment_rec& att) { return get_field(att, ATT_ID, 4); }
uint16_t attachment_time(const attachment_rec& att) {
    return static_cast<uint16_t>(get_field(att, ATT_TIME, 2));
}
uint16_t attachment_date(const attachment_rec& att) {
    return static_cast<uint16_t>(get_field(att, ATT_DATE, 2));
}
uint32_t attachment_size(const attachment_rec& att) { return get_field(att, ATT_SIZE, 4); }

void attachment_set_file_info(attachment_rec& att, uint16_t time, uint16_t date, uint32_t size) {
    uint8_t* p = fixed_part(att);
    db::put16(p + ATT_TIME, time);
    db::put16(p + ATT_DATE, date);
    db::put32(p + ATT_SIZE, size);
}

Bytes attachment_item(const attachment_rec& att) {
    const std::string_view name = detail::attachment_name_in(att);
    Bytes item(ATT_FIXED_SIZE + name.size(), 0);
    std::copy_n(att.bytes.begin(), std::min(att.bytes.size(), ATT_NAME), item.begin());
    std::memcpy(item.data() + ATT_NAME, name.data(), name.size());
    return item;
}

// ---------------------------------------------------------------------------
// The context of a master record

Context context_from_master(const uint8_t* master_rec, db::V1Mask mask) {
    Context context;
    context.hop_count = db::master_hop_count(master_rec);
    context.network = db::master_network_name(master_rec);
    context.postoffice = db::master_po_name(master_rec);
    context.v1_mask = mask;
    return context;
}

}  // namespace mail

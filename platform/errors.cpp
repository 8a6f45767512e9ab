// The host's reason for the last failed change, kept so that a program can
// name it after its own message.

#include "platform/ascii.h"
#include "platform/internal.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

int g_last_error = 0;
long g_failed_calls = 0;

}  // namespace

std::string last_error_text() {
    if (g_last_error == 0) return "";
    std::string text = std::strerror(g_last_error);
    // The host's words run on after the program's own message.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
        text[0] = lower_char(text[0]);
    }
    return text;
}

void clear_last_error() { g_last_error = 0; }

long failed_calls() { return g_failed_calls; }

int create_file(std::string_view path) {
    errno = 0;
    int handle = detail::create_file_host(path);
    if (handle <= 0) detail::note_host_error();
    return handle;
}

}  // namespace plat

namespace plat::detail {

void note_host_error() {
    if (errno != 0) g_last_error = errno;
}

void note_failed_call() { ++g_failed_calls; }

}  // namespace plat::detail

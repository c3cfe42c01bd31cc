#include "runtime/text/zolv2g.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

namespace zolv2g {

size_t u16cslen(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

namespace {

// Converts all of the input, dropping what the target cannot hold or the
// source does not encode, growing the output as needed. glibc reports -1 for
// a call that skipped anything under //IGNORE, so one call is not enough.
bool IconvAll(const char* to, const char* from, const char* in, size_t inlen, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) return false;
    out.assign(inlen * 2 + 16, '\0');
    size_t written = 0;
    char* ip = const_cast<char*>(in);
    size_t ileft = inlen;
    char* last_stop = nullptr;
    while (true) {
        char* op = &out[written];
        size_t oleft = out.size() - written;
        size_t r = iconv(cd, ileft ? &ip : nullptr, ileft ? &ileft : nullptr, &op, &oleft);
        written = out.size() - oleft;
        if (r != (size_t)-1) {
            if (ileft == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Under //IGNORE glibc may stop with EILSEQ after skipping, before
            // the end: retry first, and drop a unit only when nothing moved.
            if (ileft == 0) break;
            if (ip != last_stop) {
                last_stop = ip;
                continue;
            }
            size_t skip = 1;
            if (!std::strncmp(from, "UTF-16", 6)) skip = ileft >= 2 ? 2 : ileft;
            ip += skip;
            ileft -= skip;
        } else {
            break;
        }
        if (ileft == 0) {
            // Flush any shift state.
            char* fop = &out[written];
            size_t foleft = out.size() - written;
            iconv(cd, nullptr, nullptr, &fop, &foleft);
            written = out.size() - foleft;
            break;
        }
    }
    iconv_close(cd);
    out.resize(written);
    return true;
}

}  // namespace

std::string Char16ToString(const char16_t* s, int n) {
    size_t units = n > 0 ? static_cast<size_t>(n) : u16cslen(s);
    if (!s || units == 0) return std::string();
    std::string out;
    if (!IconvAll("GBK//IGNORE", "UTF-16LE", reinterpret_cast<const char*>(s), units * 2, out))
        return std::string();
    return out;
}

}  // namespace zolv2g

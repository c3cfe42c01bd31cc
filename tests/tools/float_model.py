#!/usr/bin/python3
"""Reference model of the runtime's decimal conversion and float text layouts.

Written independently of the C++ code, straight from the rules: the same
double operations in the same order (Python floats are IEEE doubles, and
`10.0 ** s`, math.floor/ceil/frexp/ldexp call the C library), so its digits
are the runtime's digits, not printf's.

    float_model.py check FILE    compare the lines of FILE with the model
    float_model.py show VALUE [currency format precision digits]

Lines of FILE:
    R bits cur precision decimals  Exponent Negative Digits|-
    F bits cur format precision digits decsep thousep currency|- curfmt negfmt | text
    N bits | text                  (the number text, Vq_floattostr)
    P bits cur decsep thousep picture-hex|- | text
(bits: the double's 16 hex digits; decsep/thousep: byte values; text after '| ').
"""
import math
import struct
import sys


def near(a):
    return abs(a) <= 1e-12


def floor(x):
    """C's floor: a whole real, a zero keeping x's sign (Python's math.floor gives an int)."""
    r = float(math.floor(x))
    return math.copysign(r, x) if r == 0 else r


def ceil(x):
    """C's ceil: ceil(-0.5) is -0.0."""
    r = float(math.ceil(x))
    return math.copysign(r, x) if r == 0 else r


def round_tail(x):
    if -1e15 <= x <= 1e15:
        return ceil(x - 0.5) if x < 0 else floor(x + 0.5)
    frac = x - floor(x) if x >= 0 else x - ceil(x)
    if x > 0:
        return floor(x) + floor(frac + 0.5)
    return ceil(x) + ceil(frac - 0.5)


def zol_round(x):
    """Half to even with a 1e-12 tolerance."""
    if x == 0 or math.isinf(x):
        return x
    f = floor(x)
    frac = x - floor(x) if x >= 0 else x - ceil(x)
    if near(frac - 0.5):
        return f if near(f / 2 - floor(f / 2)) else f + 1
    if near(frac + 0.5):
        c = ceil(x)
        return c if near(c / 2 - ceil(c / 2)) else c - 1
    return round_tail(x)


def zol_simple_round(x):
    """Half away from zero after nudging the mantissa by 1e-16."""
    if x == 0 or math.isinf(x):
        return x
    m, e = math.frexp(x)
    if -29 <= e <= 29:
        m = m + 1e-16 if m > 0 else m - 1e-16
        x = math.ldexp(m, e)
    return round_tail(x)


def bits_of(v):
    return struct.unpack('<Q', struct.pack('<d', v))[0]


def double_of(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


def scaled(a, s):
    ip = float(math.floor(a))
    if s > 308:
        t = (a - ip) * 1e308
        t = t * (10.0 ** (s - 308))
        return zol_simple_round(t)
    p = 10.0 ** s
    return zol_simple_round((a - ip) * p) + p * ip


class Rec:
    def __init__(self):
        self.exponent = 0
        self.negative = False
        self.digits = ''

    def __repr__(self):
        return 'Rec(%d, %s, %r)' % (self.exponent, self.negative, self.digits)


def ext_to_decimal(value, decimals, precision):
    D = 18 if decimals in (17, 18) else 16
    rec = Rec()
    bits = bits_of(value)
    rec.negative = bool(bits >> 63)
    e = (bits >> 52) & 0x7FF
    m = bits & ((1 << 52) - 1)
    if e == 0 and m == 0:
        return rec
    if e == 2047:
        if m == 0:
            rec.exponent = 2047
        else:
            rec.exponent = 2048
            rec.negative = False
        return rec
    a = abs(value)
    b = e - 1023 if e else m.bit_length() - 1 - 1074
    E = ((b * 19728) >> 16) + 1          # Python's >> floors like an arithmetic shift
    hi = 10.0 ** D
    lo = 10.0 ** (D - 1)
    r = scaled(a, D - E)
    if r >= hi:
        E += 1
        r = r / 10
    elif r < lo:
        E -= 1
        r = scaled(a, D - E)
    N = int(zol_round(r))
    digits = str(N).rjust(D, '0')
    assert len(digits) == D, (value, N)
    rec.exponent = E
    n = E + decimals
    if n < 0:
        rec.exponent = 0
        rec.digits = ''
        return rec
    n = min(n, max(precision, 0))
    if n >= D:
        rec.digits = digits.rstrip('0')
        return rec
    if digits[n] >= '5':
        kept = list(digits[:n])
        i = n - 1
        while i >= 0 and kept[i] == '9':
            kept.pop()
            i -= 1
        if i < 0:
            rec.digits = '1'
            rec.exponent += 1
        else:
            kept[i] = chr(ord(kept[i]) + 1)
            rec.digits = ''.join(kept)
        return rec
    rec.digits = digits[:n].rstrip('0')
    return rec


def curr_to_decimal(value, decimals):
    rec = Rec()
    # Outside the amount range (the runtime's own choice): NaN and infinities
    # keep their markers, finite amounts saturate.
    if math.isnan(value):
        rec.exponent = 2048
        return rec
    if math.isinf(value):
        rec.exponent = 2047
        rec.negative = value < 0
        return rec
    x = zol_round(value * 10000)
    limit = 9223372036854775807
    if x >= 9223372036854775807.0:
        c = limit
    elif x <= -9223372036854775807.0:
        c = -limit
    else:
        c = int(x)
    if c == 0:
        return rec
    t = list(str(abs(c)))
    L = len(t)
    if decimals < 4:
        k = 4 - max(decimals, 0)
        if L < k:
            return rec
        f = t[L - k]
        later_nonzero = any(ch != '0' for ch in t[L - k + 1:])
        up = f > '5' or (f == '5' and later_nonzero) or \
            (f == '5' and not later_nonzero and L - k - 1 >= 0 and int(t[L - k - 1]) % 2 == 1)
        for i in range(L - k, L):
            t[i] = '0'
        if up:
            i = L - k - 1
            while i >= 0 and t[i] == '9':
                t[i] = '0'
                i -= 1
            if i < 0:
                t = ['1'] + t
                L += 1
            else:
                t[i] = chr(ord(t[i]) + 1)
    rec.exponent = L - 4
    d = ''.join(t).rstrip('0')
    if not d:
        return Rec()
    rec.digits = d
    rec.negative = c < 0
    return rec


def float_to_decimal(value, is_currency, precision, decimals):
    if is_currency:
        return curr_to_decimal(value, decimals)
    return ext_to_decimal(value, decimals, precision)


POS_TPL = ["$*@@@", "*$@@@", "$ *@@", "* $@@"]
NEG_TPL = ["($*)@", "-$*@@", "$-*@@", "$*-@@", "(*$)@", "-*$@@", "*-$@@", "*$-@@",
           "-* $@", "-$ *@", "* $-@", "$ *-@", "$ -*@", "*- $@", "($ *)", "(* $)"]


class Settings:
    def __init__(self, dec='.', thou=',', cur='$', curfmt=0, negfmt=0):
        self.dec, self.thou, self.cur, self.curfmt, self.negfmt = dec, thou, cur, curfmt, negfmt


def exponent_part(rec, fmt, digits):
    m = digits if digits < 5 else 0
    x = rec.exponent - 1 if rec.digits else 0
    out = 'E'
    if x < 0:
        out += '-'
        x = -x
    elif fmt == 1:
        out += '+'
    s = str(x)
    if len(s) < m:
        s = '0' * (m - len(s)) + s
    return out + s


def digit_at(rec, i):
    return rec.digits[i] if i < len(rec.digits) else '0'


def number_body(rec, fmt, digits, st):
    c = min(digits, 17)
    E = rec.exponent
    out = ''
    pos = 0
    if E > 0:
        for left in range(E, 0, -1):
            out += digit_at(rec, pos)
            pos += 1
            if fmt in (3, 4) and (left - 1) > 0 and (left - 1) % 3 == 0:
                out += st.thou
        # E integer digits written
    else:
        out += '0'
    if c == 0:
        return out
    out += st.dec
    written = 0
    if E < 0:
        z = min(-E, max(c, 0))
        out += '0' * z
        written = z
    while written < c:
        out += digit_at(rec, pos)
        pos += 1
        written += 1
    return out


def float_to_text(value, is_currency, fmt, precision, digits, st):
    # Step 1 picks the decimals from the layout as given: only general and
    # exponent get 9999, any other value (unknown ones too) gets digits.
    if not is_currency:
        P = min(max(precision, 2), 17)
        decimals = 9999 if fmt in (0, 1) else digits
        rec = float_to_decimal(value, False, P, decimals)
    else:
        decimals = digits if fmt in (2, 3, 4) else 9999
        rec = curr_to_decimal(value, decimals)
        P = 19
    if rec.exponent in (2047, 2048):
        return ('-' if rec.negative else '') + ('INF' if rec.exponent == 2047 else 'NAN')
    # Step 3: an unknown layout prints as general.
    if fmt < 0 or fmt > 4:
        fmt = 0
    if fmt != 1 and rec.exponent > P:
        fmt = 0
    E = rec.exponent
    d = rec.digits
    if fmt == 0:
        out = '-' if rec.negative else ''
        if E > P or E < -3:
            out += digit_at(rec, 0)
            if len(d) > 1:
                out += st.dec + d[1:]
            out += exponent_part(rec, fmt, digits)
        elif E <= 0:
            out += '0'
            if d:
                out += st.dec + '0' * (-E) + d
        else:
            out += ''.join(digit_at(rec, i) for i in range(E))
            if len(d) > E:
                out += st.dec + d[E:]
        return out
    if fmt == 1:
        out = '-' if rec.negative else ''
        out += digit_at(rec, 0) + st.dec
        out += ''.join(digit_at(rec, i) for i in range(1, P))
        return out + exponent_part(rec, fmt, digits)
    if fmt in (2, 3):
        return ('-' if rec.negative else '') + number_body(rec, fmt, digits, st)
    tpl = NEG_TPL[min(st.negfmt, 15)] if rec.negative else POS_TPL[min(st.curfmt, 3)]
    out = ''
    for ch in tpl:
        if ch == '@':
            break
        if ch == '$':
            out += st.cur
        elif ch == '*':
            out += number_body(rec, fmt, digits, st)
        else:
            out += ch
    return out


def vq_floattostr(value):
    """The runtime's number text: the general 15 digits, unless a finite value's digits
    read back past the largest double; then the shortest digits that read back as the
    value (Python's repr), in the general layout's exponent form."""
    text = float_to_text(value, False, 0, 15, 0, Settings())
    if not math.isfinite(value) or math.isfinite(float(text)):
        return text
    mantissa, _, exponent = repr(value).partition('e')
    return '%sE%d' % (mantissa, int(exponent))


# ---- pictures ---------------------------------------------------------------
# Sections, analysis and the walk as the picture rules state them; characters
# are handled as Python str of the narrow picture (latin-1 bytes).

def _quote_end(pic, i, end):
    j = i + 1
    while j < end and pic[j] != pic[i]:
        j += 1
    return j


def _section_end(pic, i):
    while i < len(pic) and pic[i] != ';':
        if pic[i] in '"\'':
            i = _quote_end(pic, i, len(pic))
            if i >= len(pic):
                return len(pic)
        i += 1
    return i


def _section(pic, n):
    start = 0
    for _ in range(n):
        i = start
        found = False
        while i < len(pic):
            if pic[i] in '"\'':
                i = _quote_end(pic, i, len(pic))
                if i >= len(pic):
                    break
                i += 1
                continue
            if pic[i] == ';':
                found = True
                break
            i += 1
        if not found or i + 1 >= len(pic):
            start = None
            break
        start = i + 1
    if start is not None:
        end = _section_end(pic, start)
        if end > start:
            return start, end
    return 0, _section_end(pic, 0)


def picture_text(value, is_currency, pic, st):
    if not pic or pic[0] == ';':
        return float_to_text(value, is_currency, 0, 15, 0, st)
    n = 0 if value > 0 else 1 if value < 0 else 2
    b, e = _section(pic, n)
    sec = pic[b:e]
    # analysis
    ph = 0
    dec_index = None
    first_zero = None
    last_zero = 0
    sci = False
    thousands = False
    i = 0
    while i < len(sec):
        c = sec[i]
        if c in '"\'':
            i = _quote_end(sec, i, len(sec))
            if i >= len(sec):
                break
        elif c in '0#':
            if c == '0':
                if first_zero is None:
                    first_zero = ph
                last_zero = ph + 1
            ph += 1
        elif c == '.':
            if dec_index is None:
                dec_index = ph
        elif c == ',':
            thousands = True
        elif c in 'Ee' and i + 1 < len(sec) and sec[i + 1] in '+-':
            sci = True
            i += 1
            while i + 1 < len(sec) and sec[i + 1] == '0':
                i += 1
        i += 1
    if dec_index is None:
        dec_index = ph
    if first_zero is None:
        first_zero = ph
    req_int = max(dec_index - first_zero, 0)
    req_dec = min(dec_index - last_zero, 0)
    if sci:
        rec = curr_to_decimal(value, 9999) if is_currency else ext_to_decimal(value, 9999, ph)
    else:
        d = ph - dec_index
        rec = curr_to_decimal(value, d) if is_currency else ext_to_decimal(value, d, 17)
    finite = rec.exponent not in (2047, 2048)
    if rec.exponent >= 18 and not (sci and finite):
        return float_to_text(value, is_currency, 0, 15, 0, st)
    exponent = rec.exponent if rec.digits else 0
    out = []
    if rec.negative and b == 0:
        out.append('-')
    st_p = [dec_index]
    extra = 0
    if not sci:
        extra = exponent - dec_index
        if extra >= 0:
            st_p[0] = exponent
    digits = list(rec.digits)

    def emit(d):
        p = st_p[0]
        if p == 0:
            out.append(st.dec + d)
        else:
            out.append(d)
            if thousands and p - 1 > 0 and (p - 1) % 3 == 0:
                out.append(st.thou)
        st_p[0] = p - 1

    def position():
        if digits:
            emit(digits.pop(0))
        elif req_dec < st_p[0]:
            emit('0')
        else:
            st_p[0] -= 1

    i = 0
    while i < len(sec):
        c = sec[i]
        if c in '0#':
            if extra < 0:
                extra += 1
                if st_p[0] > req_int:
                    st_p[0] -= 1
                else:
                    emit('0')
            else:
                while extra > 0:
                    extra -= 1
                    position()
                position()
        elif c in '.,':
            pass
        elif c in '"\'':
            j = _quote_end(sec, i, len(sec))
            out.append(sec[i + 1:min(j, len(sec) - 1)])
            i = j
        elif c in 'Ee' and i + 1 < len(sec) and sec[i + 1] in '+-':
            out.append(c)
            plus = sec[i + 1] == '+'
            i += 1
            zeros = 0
            while i + 1 < len(sec) and sec[i + 1] == '0':
                i += 1
                zeros += 1
            x = exponent - dec_index
            out.append('-' if x < 0 else '+' if plus else '')
            out.append(str(abs(x)).rjust(min(zeros, 4), '0'))
        else:
            out.append(c)
        i += 1
    return ''.join(out)


def sep_char(code):
    return chr(code) if code else ''


def check(path):
    bad = 0
    total = 0
    with open(path, encoding='latin-1') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            total += 1
            if line.startswith('P '):
                head, _, text = line.partition(' | ')
                p = head.split(' ')
                v = double_of(int(p[1], 16))
                st = Settings(sep_char(int(p[3])), sep_char(int(p[4])))
                got = picture_text(v, p[2] == '1', bytes.fromhex(p[5]).decode('latin-1') if p[5] != '-' else '', st)
                want = text
            elif line.startswith('N '):
                head, _, text = line.partition(' | ')
                v = double_of(int(head.split(' ')[1], 16))
                got = vq_floattostr(v)
                want = text
            elif line.startswith('R '):
                p = line.split(' ')
                v = double_of(int(p[1], 16))
                rec = float_to_decimal(v, p[2] == '1', int(p[3]), int(p[4]))
                got = '%d %d %s' % (rec.exponent, int(rec.negative), rec.digits or '-')
                want = ' '.join(p[5:8])
            else:
                head, _, text = line.partition(' | ')
                p = head.split(' ')
                v = double_of(int(p[1], 16))
                st = Settings(sep_char(int(p[6])), sep_char(int(p[7])), '' if p[8] == '-' else p[8],
                              int(p[9]), int(p[10]))
                got = float_to_text(v, p[2] == '1', int(p[3]), int(p[4]), int(p[5]), st)
                want = text
            if got != want:
                bad += 1
                if bad <= 20:
                    print('MISMATCH %s (%r): runtime %r, model %r' % (line, v, want, got))
    print('%d lines, %d mismatches' % (total, bad))
    return 1 if bad else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == 'check':
        return check(argv[2])
    if len(argv) >= 3 and argv[1] == 'show':
        v = float(argv[2])
        if len(argv) >= 7:
            cur, fmt, prec, dig = (int(x) for x in argv[3:7])
            print(float_to_text(v, bool(cur), fmt, prec, dig, Settings()))
        else:
            print(vq_floattostr(v), ext_to_decimal(v, 9999, 15))
        return 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))

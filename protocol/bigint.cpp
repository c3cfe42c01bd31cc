/*
 * Does unsigned arithmetic on arrays of at most 35 limbs of 32 bits, from addition up to modular
 * powers, modular inverses and random probable primes. Operators build a fresh result and
 * normalise it, because IsZero and the comparisons with a plain integer trust the stored length.
 * Division and remainder share DivMod, and PowerMod, Reversion and GetPrime are built on these
 * operators. Results that need more than 35 limbs are cut off without notice, so callers must keep
 * operands small enough.
 */
#include "protocol/bigint.h"

#include <openssl/rand.h>

#include <cstring>
#include <vector>

namespace {

uint32_t EffLen(const CBigInt& x) {
  // The length is capped so that a bad one cannot lead past the array, and zero still counts as
  // one limb. Length 3 with limbs 5, 0, 0 gives 1.
  uint32_t n = x.m_nLength;
  if (n > BI_MAXLEN) n = BI_MAXLEN;
  while (n > 1 && x.m_ulValue[n - 1] == 0) --n;
  return n == 0 ? 1 : n;
}

// Odd primes from 3 to 4001, in increasing order.
const std::vector<uint32_t>& SmallPrimes() {
  static const std::vector<uint32_t> primes = [] {
    std::vector<uint32_t> v;
    std::vector<bool> composite(4002, false);
    for (uint32_t i = 2; i <= 4001; ++i) {
      if (composite[i]) continue;
      // The number 2 is left out because only odd candidates are tested, but its multiples are
      // still crossed out.
      if (i > 2) v.push_back(i);
      for (uint32_t j = i * i; j <= 4001; j += i) composite[j] = true;
    }
    return v;
  }();
  return primes;
}

uint32_t Random32() {
  uint32_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) {
    // The generator is always seeded on Linux; keep a value anyway.
    r = 0x9E3779B9u;
  }
  return r;
}

}  // namespace

CBigInt::CBigInt() {
  std::memset(this, 0, sizeof *this);
  m_nLength = 1;
}

CBigInt& CBigInt::operator=(uint32_t v) {
  std::memset(m_ulValue, 0, sizeof m_ulValue);
  m_nSign = 0;
  m_nLength = 1;
  m_ulValue[0] = v;
  return *this;
}

bool CBigInt::IsWellFormed() const {
  // Leading zero limbs within the length pass this check. A value read as length 2 with limbs 5, 0
  // is well formed, yet it compares unequal to the integer 5 until it is normalised.
  if (m_nSign != 0 || m_nLength < 1 || m_nLength > BI_MAXLEN) return false;
  for (uint32_t i = m_nLength; i < BI_MAXLEN; ++i)
    if (m_ulValue[i] != 0) return false;
  return true;
}

void CBigInt::Normalize() {
  uint32_t n = EffLen(*this);
  for (uint32_t i = n; i < BI_MAXLEN; ++i) m_ulValue[i] = 0;
  m_nLength = n;
}

int CBigInt::BitLength() const {
  uint32_t n = EffLen(*this);
  uint32_t top = m_ulValue[n - 1];
  int bits = 0;
  while (top) {
    ++bits;
    top >>= 1;
  }
  // Limbs 0, 1 give 32 + 1 = 33; zero gives 0.
  return int(n - 1) * 32 + bits;
}

int CBigInt::Cmp(const CBigInt& o) const {
  uint32_t a = EffLen(*this), b = EffLen(o);
  if (a != b) return a > b ? 1 : -1;
  for (int i = int(a) - 1; i >= 0; --i) {
    if (m_ulValue[i] != o.m_ulValue[i]) return m_ulValue[i] > o.m_ulValue[i] ? 1 : -1;
  }
  return 0;
}

bool CBigInt::operator==(const CBigInt& o) const { return Cmp(o) == 0; }

CBigInt CBigInt::operator+(const CBigInt& o) const {
  CBigInt r;
  uint32_t n = EffLen(*this), m = EffLen(o);
  uint32_t len = n > m ? n : m;
  uint64_t carry = 0;
  for (uint32_t i = 0; i < len; ++i) {
    // Both arrays are read up to the longer length, which relies on the limbs above the shorter
    // number being zero.
    uint64_t s = uint64_t(m_ulValue[i]) + o.m_ulValue[i] + carry;
    r.m_ulValue[i] = uint32_t(s);
    carry = s >> 32;
  }
  if (carry && len < BI_MAXLEN) r.m_ulValue[len++] = 1;  // a carry past 35 limbs is lost
  r.m_nLength = len;
  r.Normalize();
  return r;
}

CBigInt CBigInt::operator+(uint32_t v) const {
  CBigInt t;
  t = v;
  return *this + t;
}

CBigInt CBigInt::operator-(const CBigInt& o) const {
  CBigInt r;
  if (Cmp(o) <= 0) return r;
  uint32_t n = EffLen(*this);
  int64_t borrow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int64_t d = int64_t(m_ulValue[i]) - o.m_ulValue[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    // A negative difference borrows 2^32 from the next limb. For 2^32 - 1 the low limb is 0 - 1,
    // stored as 0xFFFFFFFF, and the borrow brings the upper limb to 0.
    r.m_ulValue[i] = uint32_t(d + (borrow << 32));
  }
  r.m_nLength = n;
  r.Normalize();
  return r;
}

CBigInt CBigInt::operator-(uint32_t v) const {
  CBigInt t;
  t = v;
  return *this - t;
}

CBigInt CBigInt::operator*(const CBigInt& o) const {
  CBigInt r;
  uint32_t n = EffLen(*this), m = EffLen(o);
  // Limbs at or past 35 cannot be held; callers keep products within range.
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    uint32_t j = 0;
    for (; j < m && i + j < BI_MAXLEN; ++j) {
      // This cannot overflow: the largest product plus two full limbs is exactly 2^64 - 1.
      uint64_t t = uint64_t(m_ulValue[i]) * o.m_ulValue[j] + r.m_ulValue[i + j] + carry;
      r.m_ulValue[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    // No earlier row has reached this limb, so the carry is stored and not added.
    if (i + j < BI_MAXLEN) r.m_ulValue[i + j] = uint32_t(carry);
  }
  r.m_nLength = n + m > BI_MAXLEN ? BI_MAXLEN : n + m;
  r.Normalize();
  return r;
}

CBigInt CBigInt::operator*(uint32_t v) const {
  CBigInt t;
  t = v;
  return *this * t;
}

void CBigInt::DivMod(const CBigInt& a, CBigInt* q, CBigInt* r) const {
  CBigInt Q;
  CBigInt Y = *this;
  Y.Normalize();
  CBigInt A = a;
  A.Normalize();
  if (A.IsZero()) {
    if (q) *q = Q;
    if (r) *r = Y;
    return;
  }
  if (A.m_nLength == 1) {
    // Plain long division from the top limb down.
    uint64_t d = A.m_ulValue[0], rem = 0;
    for (int i = int(Y.m_nLength) - 1; i >= 0; --i) {
      // The remainder stays below d, so each quotient digit fits in 32 bits.
      uint64_t cur = (rem << 32) | Y.m_ulValue[i];
      Q.m_ulValue[i] = uint32_t(cur / d);
      rem = cur % d;
    }
    Q.m_nLength = Y.m_nLength;
    Q.Normalize();
    if (q) *q = Q;
    if (r) *r = uint32_t(rem);
    return;
  }
  const uint64_t atop = A.m_ulValue[A.m_nLength - 1];
  // Each round subtracts a multiple of A that is estimated from the top limbs and never too large,
  // so Y stays non-negative. At equal length, top limbs 9 and 4 give 9 / 5 = 1; if A fits once
  // more, a later round takes it.
  while (Y.Cmp(A) >= 0) {
    uint64_t y = Y.m_ulValue[Y.m_nLength - 1];
    int s = int(Y.m_nLength) - int(A.m_nLength);
    if (y == atop && s == 0) {
      // Same length and top limb: exactly one more A fits.
      Q = Q + 1u;
      Y = Y - A;
      break;
    }
    // When the top limb alone is too small, two limbs are used and the shift drops by one, which
    // keeps the estimate at 1 or more and the loop moving.
    if (y <= atop && s > 0) {
      y = (y << 32) + Y.m_ulValue[Y.m_nLength - 2];
      --s;
    }
    uint64_t est = y / (atop + 1);  // below 2^32 by construction
    CBigInt step;
    step = uint32_t(est);
    CBigInt prod = A * step;
    // Shift estimate and product left by s limbs.
    CBigInt qs, ps;
    qs.m_ulValue[s] = uint32_t(est);
    qs.m_nLength = uint32_t(s) + 1;
    for (uint32_t i = 0; i < prod.m_nLength && i + s < BI_MAXLEN; ++i) ps.m_ulValue[i + s] = prod.m_ulValue[i];
    ps.m_nLength = prod.m_nLength + s > BI_MAXLEN ? BI_MAXLEN : prod.m_nLength + s;
    ps.Normalize();
    Q = Q + qs;
    Y = Y - ps;
  }
  if (q) *q = Q;
  if (r) *r = Y;
}

CBigInt CBigInt::operator/(const CBigInt& o) const {
  CBigInt q;
  DivMod(o, &q, nullptr);
  return q;
}

CBigInt CBigInt::operator/(uint32_t v) const {
  CBigInt t;
  t = v;
  return *this / t;
}

CBigInt CBigInt::operator%(const CBigInt& o) const {
  CBigInt r;
  DivMod(o, nullptr, &r);
  return r;
}

CBigInt CBigInt::operator%(uint32_t v) const {
  CBigInt t;
  t = v;
  return *this % t;
}

CBigInt CBigInt::Power() const { return *this * *this; }

CBigInt CBigInt::PowerMod(const CBigInt& e, const CBigInt& m) const {
  CBigInt result = *this;
  result.Normalize();
  int top = e.BitLength();
  // The result starts as the base, which covers the top exponent bit. For exponent 5, binary 101,
  // it squares to x^2, squares to x^4 and multiplies to x^5. Products are formed before reduction,
  // so a modulus of up to 17 limbs with a base below it always fits.
  for (int bit = top - 2; bit >= 0; --bit) {
    result = (result * result) % m;
    if ((e.m_ulValue[bit / 32] >> (bit % 32)) & 1u) result = (result * *this) % m;
  }
  return result;
}

CBigInt CBigInt::Reversion(const CBigInt& a) const {
  // Extended Euclid with unsigned values: x and y hold the signs of X and Y, 1 for positive and 0
  // for negative. The number and a must have no common factor, otherwise the result is not an
  // inverse and nothing reports it.
  CBigInt M = a, E = *this, X, Y, I, J;
  X = 0u;
  Y = 1u;
  int x = 1, y = 1;
  while (!E.IsZero()) {
    I = M / E;
    J = M % E;
    M = E;
    E = J;
    J = Y;
    Y = Y * I;
    if (x == y) {
      if (X >= Y) {
        Y = X - Y;
      } else {
        Y = Y - X;
        y = 0;
      }
    } else {
      Y = X + Y;
      x = 1 - x;
      y = 1 - y;
    }
    X = J;
  }
  // A negative coefficient is brought into range by adding the modulus. For 3 modulo 7 the loop
  // ends with X = 2 and x = 0, giving 5, and 3 * 5 = 15 leaves 1.
  if (x == 0) return a - X;
  return X;
}

CBigInt CBigInt::GetPrime(int n) {
  if (n < 1) n = 1;
  if (n > BI_MAXLEN) n = BI_MAXLEN;
  const std::vector<uint32_t>& primes = SmallPrimes();
  for (;;) {
    *this = 0u;
    for (int i = 0; i < n; ++i) m_ulValue[i] = Random32();
    m_nLength = uint32_t(n);
    // The shift runs from the top limb down, so each limb takes the top bit of a lower one not yet
    // shifted.
    m_ulValue[0] |= 1u;
    // Shift left one bit and set bit 0: 3 modulo 4.
    for (int i = n - 1; i > 0; --i) m_ulValue[i] = (m_ulValue[i] << 1) | (m_ulValue[i - 1] >> 31);
    m_ulValue[0] = (m_ulValue[0] << 1) | 1u;
    // A zero top limb would give fewer limbs than asked for.
    if (m_ulValue[n - 1] == 0) continue;
    bool divisible = false;
    for (uint32_t p : primes) {
      // A candidate equal to a listed prime is rejected too, so every result is above 4001.
      if ((*this % p).IsZero()) {
        divisible = true;
        break;
      }
    }
    if (divisible) continue;
    // Because the candidate is 3 modulo 4, half is odd, and for a prime each base not divisible by
    // it gives 1 or minus 1 at this power. Any other value discards the candidate and the search
    // starts over with new random limbs.
    CBigInt half = (*this - 1u) / 2u;
    CBigInt minus1 = *this - 1u;
    bool probable = true;
    for (int round = 0; round < 5 && probable; ++round) {
      CBigInt A;
      A = Random32();
      CBigInt I = A.PowerMod(half, *this);
      if (I != 1u && I != minus1) probable = false;
    }
    if (probable) return *this;
  }
}

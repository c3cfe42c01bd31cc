#pragma once
// Fixed-size unsigned big integer of up to 35 32-bit limbs. Its 148-byte
// layout is also the layout of the numbers inside own-RSA key blobs.
#include <cstdint>

constexpr int BI_MAXLEN = 35;

class CBigInt {
 public:
  uint32_t m_nSign;               // always 0
  uint32_t m_nLength;             // limbs in use, 1 to 35
  uint32_t m_ulValue[BI_MAXLEN];  // least significant first; zero at and above length

  CBigInt();
  CBigInt(const CBigInt&) = default;
  CBigInt& operator=(const CBigInt&) = default;
  CBigInt& operator=(uint32_t v);

  bool operator==(const CBigInt& o) const;
  bool operator!=(const CBigInt& o) const { return !(*this == o); }
  bool operator==(uint32_t v) const { return m_nLength == 1 && m_ulValue[0] == v; }
  bool operator!=(uint32_t v) const { return !(*this == v); }
  bool operator>(const CBigInt& o) const { return Cmp(o) > 0; }
  bool operator<(const CBigInt& o) const { return Cmp(o) < 0; }
  bool operator>=(const CBigInt& o) const { return Cmp(o) >= 0; }
  bool operator>(uint32_t v) const { return m_nLength > 1 || m_ulValue[0] > v; }
  bool operator<(uint32_t v) const { return m_nLength == 1 && m_ulValue[0] < v; }

  CBigInt operator+(const CBigInt& o) const;
  CBigInt operator+(uint32_t v) const;
  CBigInt operator-(const CBigInt& o) const;  // 0 when o >= *this
  CBigInt operator-(uint32_t v) const;
  CBigInt operator*(const CBigInt& o) const;
  CBigInt operator*(uint32_t v) const;
  CBigInt operator/(const CBigInt& o) const;  // a zero divisor gives 0
  CBigInt operator/(uint32_t v) const;
  CBigInt operator%(const CBigInt& o) const;  // a zero divisor gives the dividend
  CBigInt operator%(uint32_t v) const;

  CBigInt Power() const;
  CBigInt PowerMod(const CBigInt& e, const CBigInt& m) const;
  CBigInt Reversion(const CBigInt& a) const;
  // Random probable prime of n limbs (1 to 35), 3 modulo 4, its top limb
  // non-zero; limbs come from the OpenSSL random generator.
  CBigInt GetPrime(int n);

  // -1, 0 or 1 by value.
  int Cmp(const CBigInt& o) const;
  // True when the layout holds: sign 0, 1 <= length <= 35, limbs above
  // length zero. Numbers read from outside are checked with this.
  bool IsWellFormed() const;
  // Drops leading zero limbs (keeps at least one).
  void Normalize();
  bool IsZero() const { return m_nLength <= 1 && m_ulValue[0] == 0; }
  int BitLength() const;

 private:
  void DivMod(const CBigInt& a, CBigInt* q, CBigInt* r) const;
};

static_assert(sizeof(CBigInt) == 148, "CBigInt is stored as 148 bytes");

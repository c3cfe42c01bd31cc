#pragma once
// Script values for tables of native-class calls: a short form of each kind,
// the value record made from it, and the comparison of an answer with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "runtime/value/hostobj.h"
#include "runtime/value/lobject.h"

namespace zoltest {
namespace script {

// A script argument or result: kind and content.
struct Val {
  enum Kind { None, Int, Int64, Real, Str, WStr, Bin, Interned, Nil } kind = None;
  int64_t i = 0;
  std::string s;
  std::u16string w;
  double d = 0;
};
inline Val I(int64_t x) { return {Val::Int, x, {}, {}}; }
inline Val I64(int64_t x) { return {Val::Int64, x, {}, {}}; }
inline Val R(double x) { return {Val::Real, 0, {}, {}, x}; }
inline Val S(const std::string& s) { return {Val::Str, 0, s, {}}; }
inline Val W(const std::u16string& w) { return {Val::WStr, 0, {}, w}; }
inline Val B(const std::string& s) { return {Val::Bin, 0, s, {}}; }
inline Val K(const std::string& s) { return {Val::Interned, 0, s, {}}; }
const Val kNone{};
const Val kNil{Val::Nil, 0, {}, {}};

// A new value in store (stable addresses; the caller frees the contents).
inline TObject* MakeValue(ZOL_State* L, std::deque<TObject>& store, const Val& a) {
  store.emplace_back();
  TObject* v = &store.back();
  switch (a.kind) {
    case Val::Int:
      ZOL_SetInt(L, v, static_cast<int32_t>(a.i));
      break;
    case Val::Int64:
      ZOL_SetInt64(L, v, a.i);
      break;
    case Val::Real:
      ZOL_SetReal(L, v, a.d);
      break;
    case Val::Str:
      ZOL_SetStringEx(L, v, a.s.data(), a.s.size());
      break;
    case Val::WStr:
      ZOL_SetWStringEx(L, v, a.w.data(), a.w.size());
      break;
    case Val::Bin:
      ZOL_SetBin(L, v, a.s.data(), a.s.size());
      break;
    case Val::Interned:
      ZOL_SetStringIndexEx(L, v, a.s.data(), a.s.size());
      break;
    default:
      break;
  }
  return v;
}

// A value in store that refers to a native object's Any without owning it.
inline TObject* AnyValue(std::deque<TObject>& store, _TAny* any) {
  store.emplace_back();
  TObject* v = &store.back();
  v->tag = ZOL_TANY;
  v->value.p = any;
  v->own = ZOL_OWN_BORROWED;
  return v;
}

// Compares a result value with the expectation (kNone: anything; kNil: untouched nil).
inline void ExpectScriptValue(const TObject& v, const Val& want, const std::string& where) {
  switch (want.kind) {
    case Val::None:
      return;
    case Val::Nil:
      EXPECT_EQ(v.tag, ZOL_TNIL) << where;
      return;
    case Val::Int:
      EXPECT_EQ(v.tag, ZOL_TINT) << where;
      EXPECT_EQ(int64_t{v.value.i}, want.i) << where;  // a copy: the record is packed
      return;
    case Val::Int64:
      EXPECT_EQ(v.tag, ZOL_TINT64) << where;
      EXPECT_EQ(int64_t{v.value.i64}, want.i) << where;
      return;
    case Val::Real:
      EXPECT_EQ(v.tag, ZOL_TREAL) << where;
      EXPECT_EQ(double{v.value.d}, want.d) << where;
      return;
    case Val::Str:
      EXPECT_EQ(v.tag, ZOL_TSTRING) << where;
      EXPECT_EQ(std::string(v.value.s, static_cast<size_t>(ZOL_StringLen(&v))), want.s) << where;
      return;
    case Val::WStr:
      EXPECT_EQ(v.tag, ZOL_TWSTRING) << where;
      EXPECT_EQ(std::u16string(v.value.ws, static_cast<size_t>(ZOL_WStringLen(&v))), want.w) << where;
      return;
    default:
      ADD_FAILURE() << "unexpected kind " << where;
  }
}

}  // namespace script
}  // namespace zoltest

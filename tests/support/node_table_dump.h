#pragma once
// A node table of the XML and HTML converters as text, one line a table,
// indented two blanks a level: "T|name|value" for a node, "@name|value" for
// an attribute table (type 2, under its index or, named, its name) before the
// node's children, "(no children)" for an empty "c" table. "\", "|", CR, LF and tab are escaped as \\, \|, \r, \n, \t.
// Any entry the converters never write is reported as a test failure.
#include <gtest/gtest.h>

#include <string>

#include "runtime/value/lobject.h"
#include "runtime/value/ltable.h"

namespace zoltest {

inline std::string EscapeField(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '\\':
        o += "\\\\";
        break;
      case '|':
        o += "\\|";
        break;
      case '\r':
        o += "\\r";
        break;
      case '\n':
        o += "\\n";
        break;
      case '\t':
        o += "\\t";
        break;
      default:
        o += c;
    }
  }
  return o;
}

inline std::string FieldText(ZOL_State* L, TObject* node, const char* key) {
  TObject* v = ZOL_HashGetItemSZString(L, node, key);
  if (!v || v->tag != ZOL_TSTRING) {
    ADD_FAILURE() << "no string under " << key;
    return "?";
  }
  return std::string(ZOL_AsString(v), static_cast<size_t>(ZOL_StringLen(v)));
}

inline void DumpNodeTable(ZOL_State* L, TObject* node, int depth, bool namedAttributes, std::string& out) {
  std::string pad(static_cast<size_t>(depth) * 2, ' ');
  if (node->tag != ZOL_THASH) {
    ADD_FAILURE() << "node is not a table";
    return;
  }
  Hash* h = node->value.h;
  // Text keys in insertion order: n, v, t, then a and c when present.
  std::string keys;
  for (int32_t i = 0; i < h->strCount; ++i) keys += ZOL_AsString(&h->strIndex[i]->key);
  if (keys != "nvt" && keys != "nvta" && keys != "nvtc" && keys != "nvtac") ADD_FAILURE() << "keys " << keys;
  TObject* t = ZOL_HashGetItemSZString(L, node, "t");
  out += pad + std::to_string(ZOL_AsInt(t)) + "|" + EscapeField(FieldText(L, node, "n")) + "|" +
         EscapeField(FieldText(L, node, "v")) + "\n";
  TObject* a = ZOL_HashGetItemSZString(L, node, "a");
  if (a->tag == ZOL_THASH) {
    Hash* ah = a->value.h;
    int64_t n = ZOL_HashRawGetN(ah);
    for (int64_t i = 0; i < n; ++i) {
      TObject* at = namedAttributes ? &ah->strIndex[i]->val : ZOL_HashGetInt(ah, static_cast<int32_t>(i));
      if (namedAttributes && i >= ah->strCount) {
        ADD_FAILURE() << "attribute under an integer key";
        continue;
      }
      if (at->tag != ZOL_THASH || ZOL_AsInt(ZOL_HashGetItemSZString(L, at, "t")) != 2 ||
          ZOL_HashRawGetN(at->value.h) != 3) {
        ADD_FAILURE() << "attribute table " << i;
        continue;
      }
      std::string name = FieldText(L, at, "n");
      if (namedAttributes && name != ZOL_AsString(&ah->strIndex[i]->key)) ADD_FAILURE() << "key of " << name;
      out += pad + "  @" + EscapeField(name) + "|" + EscapeField(FieldText(L, at, "v")) + "\n";
    }
  }
  TObject* c = ZOL_HashGetItemSZString(L, node, "c");
  if (c->tag == ZOL_THASH) {
    Hash* ch = c->value.h;
    int64_t n = ZOL_HashRawGetN(ch);
    if (n == 0) out += pad + "  (no children)\n";
    if (ZOL_HashGetN(ch) != n) ADD_FAILURE() << "children not under 0.." << n - 1;
    for (int32_t i = 0; i < n; ++i) DumpNodeTable(L, ZOL_HashGetInt(ch, i), depth + 1, namedAttributes, out);
  }
}

inline std::string NodeTableText(ZOL_State* L, TObject* node, bool namedAttributes = false) {
  std::string s;
  DumpNodeTable(L, node, 0, namedAttributes, s);
  return s;
}

}  // namespace zoltest

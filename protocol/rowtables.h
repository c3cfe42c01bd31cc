#pragma once
// Row tables of server lists: an outer table keyed 0, 1, 2, ... whose entries
// are tables with fixed string keys (report ids, basic data items, stocks,
// stock ids, function types). They work on the calling thread's state.
//
// Texts are stored as copies (null as ""). Get functions with copy set hand
// out new ZOL_Malloc texts (release with ZOL_Free); without it pointers into
// the table, valid while it is unchanged. A Get that fails hands out nothing:
// copies it made are released and their outputs set to null.
#include "runtime/value/lobject.h"

// ---- generic row helpers
// Stores a copy of value (ZOL_DupObject with deep) under key in the row table
// at index, making the value and the row tables first. 0 for a null table, key or value.
int SetListTableData(ZOL_State* L, TObject* table, int index, const char* key, TObject* value, bool deep);
int SetListHashData(ZOL_State* L, Hash* h, int index, const char* key, TObject* value, bool deep);
// *value = the value under key in the row at index (the nil value when absent): 1;
// 0 when there is no such row table.
int GetListTableData(ZOL_State* L, TObject* table, int index, const char* key, TObject** value);
int GetListHashData(ZOL_State* L, Hash* h, int index, const char* key, TObject** value);
// Entries with integer keys whose value has tag type (every one for -1): the
// count; *min and *max the smallest and largest key (INT32_MAX and INT32_MIN
// when none; keys beyond 32 bits saturate).
int GetSizeOfIntTable(Hash* h, int* min, int* max, int type);

// ---- the five row tables; Create gives a new empty table the caller owns
TObject* ReportIDsObjCreate();
TObject* BasicsObjCreate();
TObject* StocksObjCreate();
TObject* StockIDsObjCreate();
TObject* FuncTypeObjCreate();

void ReportIDsObjAdd(TObject* table, int index, const char* id, const char* name);
void BasicsObjAdd(TObject* table, int index, int id, const char* name, const char* comment, const char* info,
                  int datatype, int basictype);
void StocksObjAdd(TObject* table, int index, const char* id, const char* name, int act);
void StockIDsObjAdd(TObject* table, int index, const char* id);
void FuncTypeObjAdd(TObject* table, int index, int id, int type, const char* caption);

int ReportIDsObjGet(TObject* table, int index, char** id, char** name, bool copy);
int StocksObjGet(TObject* table, int index, char** id, char** name, int* act, bool copy);
int StockIDsObjGet(TObject* table, int index, char** id, bool copy);
int FuncTypeObjGet(TObject* table, int index, int* id, int* type, char** caption, bool copy);

// 0 when the value is no table; else *count = the integer-keyed entries that
// are tables, and 1 when they are exactly 0 .. count - 1 (or none).
int ReportIDsObjCount(TObject* table, int* count);
int StocksObjCount(TObject* table, int* count);
int FuncTypeObjCount(TObject* table, int* count);
int StockIDsObjCount(TObject* table, int* count);

void StockIDsObjSetGroup(TObject* table, const char* group);
// Sets "body" when the value is a table; otherwise nothing.
void FuncObjSetBody(TObject* value, const char* body);
